// Capture of a real X server (a private Xvfb, started here) against its budgets, each ratio
// within one run:
// - the stages of one picture of a changing screen: the MIT-SHM grab beside a memcpy of the same
//   bytes, the BGRX -> NV12 conversion, and the whole tick as a share of the 16.7 ms interval;
// - a still desktop's CPU time per frame interval, with a stream running;
// - capture -> encoded through ScreenCapturer and VideoEncoder, at 1920x1080 and 2560x1440, of a
//   screen that moves 60 times a second (a window of detail scrolled 4 pixels a frame) and of a
//   full-screen colour change after a still moment (the first after each stream start apart),
//   each beside the conversion and encode times of the same pictures alone, replayed after;
// - ffmpeg's x11grab into libx264 at the same settings on the same moving screen, for comparison;
// - a change after a still moment -> decoded at a receiver over loopback TCP, beside TigerVNC's
//   x0vncserver on the same Xvfb read by a minimal RFB client, to the first update after it.
#include "Host/Capture/ScreenCapturer.h"
#include "Host/Encode/VideoEncoder.h"
#include "Host/Net/StreamSetup.h"
#include "Platform/Media/FrameConverter.h"
#include "Platform/Linux/ChildProcess.h"
#include "Platform/Runtime/Coroutine.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/PrivateDesktop.h"
#include "Platform/X11/RandrLayout.h"
#include "Platform/X11/ScreenGrabber.h"
#include "Platform/X11/ShmImage.h"
#include "Platform/X11/X11ScreenCapture.h"
#include "Platform/X11/XConnection.h"
#include "Tests/Support/StreamDecoder.h"
#include "Tests/Support/TemporaryFolder.h"
#include "Tests/Support/XPainter.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1) + 0.5)];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A private Xvfb with a full-screen window whose colour changes on request, and on request a
// window of detail that scrolls.
struct Desktop {
    testsupport::TemporaryFolder folder;
    std::unique_ptr<platform::PrivateDesktop> desktop;
    std::unique_ptr<testsupport::XPainter> painter;
    std::uint32_t width, height;
    xcb_window_t canvas = 0;
    platform::DisplayID main = 0;
    std::uint32_t colour = 0x204060;
    std::string error;

    explicit Desktop(std::uint32_t w = 1920, std::uint32_t h = 1080) : width(w), height(h) {
        platform::PrivateDesktop::Options options;
        options.server = platform::PrivateDesktop::Server::xvfb;
        options.width = w;
        options.height = h;
        options.folder = folder / "desktop";
        options.windowManager = false;
        options.session = false;
        desktop = platform::PrivateDesktop::start(options, error);
        if (!desktop) return;
        painter = testsupport::XPainter::open(desktop->display());
        if (!painter || !platform::x11randr::prepare(painter->connection())) {
            desktop.reset();
            error = "no connection";
            return;
        }
        canvas = painter->image(0, 0, int(w), int(h), testsupport::testImage(int(w), int(h)));
        auto layout = platform::RandrLayout::read(painter->connection());
        main = layout && layout->main() ? layout->main()->id : 0;
    }
    bool ready(benchmark::State& state) const {
        if (!desktop) state.SkipWithError(("no X server: " + error).c_str());
        return desktop != nullptr;
    }
    // Changes every pixel, and waits until the server has.
    void change() {
        colour = colour == 0x204060 ? 0x608040 : 0x204060;
        painter->recolour(canvas, colour);
    }
    // Changes a line of text's worth (400x40), as typing does.
    void changeLine() {
        if (!line) line = painter->fill(300, 500, 400, 40, colour);
        colour = colour == 0x204060 ? 0x608040 : 0x204060;
        painter->recolour(line, colour);
    }
    // Shows step `step` of the scrolling: the detail 4 pixels further up, every 16 steps again.
    void scrollTo(int step) {
        if (!scroller)
            scroller = painter->image(0, 0, int(width), int(height) + 64, testsupport::testImage(int(width), int(height) + 64));
        painter->move(scroller, 0, -(step % 16) * 4);
    }
    xcb_window_t line = 0;
    xcb_window_t scroller = 0;
};

void captureStages(benchmark::State& state) {
    Desktop desktop;
    if (!desktop.ready(state)) return;
    auto connection = platform::XConnection::open(desktop.desktop->display());
    auto image = platform::ShmImage::make(*connection, 1920, 1080);
    platform::FrameConverter converter(1920, 1080, 1);
    auto picture = converter.takePicture();
    if (!image || !picture) {
        state.SkipWithError("no shared memory");
        return;
    }
    const platform::RootRect rect{0, 0, 1920, 1080};
    const std::size_t bytes = std::size_t(1920) * 1080 * 4;
    std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
    std::vector<double> copies, grabs, conversions;
    for (auto _ : state) {
        state.PauseTiming();
        desktop.change();
        state.ResumeTiming();
        auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        auto t1 = Clock::now();
        if (!image->grab(rect)) {
            state.SkipWithError("the grab failed");
            return;
        }
        auto t2 = Clock::now();
        converter.convert({image->pixels(), 1920, 1080, image->bytesPerRow(), platform::SourcePixelFormat::bgrx}, *picture);
        auto t3 = Clock::now();
        copies.push_back(ms(t1 - t0));
        grabs.push_back(ms(t2 - t1));
        conversions.push_back(ms(t3 - t2));
        std::swap(from, to);
    }
    const double copy = median(copies), grab = median(grabs), conversion = median(conversions);
    state.counters["memcpy_ms"] = copy;
    state.counters["grab_ms"] = grab;
    state.counters["grab_per_memcpy"] = grab / std::max(copy, 1e-6);
    state.counters["convert_ms"] = conversion;
    state.counters["threads"] = converter.threads();
    state.counters["grab_convert_pct_of_frame"] = 100 * (grab + conversion) / kFrameMs;
}

platform::StreamError noError() { return platform::StreamError(0, ""); }

// A grabber of the whole 1920x1080 screen that has made its first picture; none (the run
// skipped) when it cannot start.
std::unique_ptr<platform::ScreenGrabber> firstPicture(Desktop& desktop, benchmark::State& state) {
    platform::ScreenGrabber::Options options;
    options.display = desktop.main;
    options.width = 1920;
    options.height = 1080;
    options.queueDepth = 2;
    auto error = noError();
    auto grabber = platform::ScreenGrabber::open(desktop.desktop->display(), options, error);
    if (!grabber) {
        state.SkipWithError(error.what());
        return nullptr;
    }
    grabber->tick(Clock::now());
    return grabber;
}

// Whole ticks of the grabber on a screen that changes before each (all of it, or one line):
// damage, pointer, grab, cursor, conversion.
void changingTick(benchmark::State& state, bool wholeScreen) {
    Desktop desktop;
    if (!desktop.ready(state)) return;
    auto grabber = firstPicture(desktop, state);
    if (!grabber) return;
    auto now = Clock::now();
    std::vector<double> ticks;
    int missed = 0;
    for (auto _ : state) {
        if (wholeScreen) desktop.change();
        else desktop.changeLine();
        now += std::chrono::microseconds(16667);
        auto t0 = Clock::now();
        auto result = grabber->tick(now);
        auto elapsed = Clock::now() - t0;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        if (result.outcome != platform::ScreenGrabber::Outcome::picture) ++missed;
        ticks.push_back(ms(elapsed));
    }
    state.counters["tick_ms"] = median(ticks);
    state.counters["pct_of_frame"] = 100 * median(ticks) / kFrameMs;
    state.counters["missed"] = missed;
}

// The desktop's detail scrolled a step 60 times a second, on a thread of its own, until destroyed.
class Scrolling {
public:
    explicit Scrolling(Desktop& desktop)
        : thread_([this, &desktop] {
              auto next = Clock::now();
              for (int step = 1; running_; ++step) {
                  desktop.scrollTo(step);
                  next += std::chrono::microseconds(16667);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Scrolling() {
        running_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

asio::awaitable<void> begin(std::shared_ptr<host::ScreenCapturer> capturer, platform::DisplayID display,
                            std::int64_t width, std::int64_t height, std::shared_ptr<std::atomic<int>> state) {
    try {
        co_await capturer->start(display, width, height, 60, true);
        *state = 1;
    } catch (const std::exception&) {
        *state = -1;
    }
}

asio::awaitable<void> end(std::shared_ptr<host::ScreenCapturer> capturer, std::shared_ptr<std::atomic<int>> state) {
    co_await capturer->stop();
    *state = 2;
}

// The session's picture path: a capture stream of the desktop's display into the encoder at the
// session's bit rate, at most two pictures in the encoder as in its flow control. A change can be
// awaited: the first frame encoded after it is timed from it.
struct Pipeline {
    Desktop& desktop;
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeSystem(4);
    platform::X11ScreenCapture capture{*runtime, desktop.desktop->display()};
    std::shared_ptr<platform::Queue> video = runtime->makeQueue("app.ovalis.OvalisHost.video");
    std::shared_ptr<platform::Queue> control = runtime->makeQueue("bench.control");
    std::shared_ptr<host::VideoEncoder> encoder;
    std::shared_ptr<host::ScreenCapturer> capturer;

    std::mutex lock;
    std::vector<double> latencies;                // capture -> encoded
    // Of awaited changes: change -> encoded, and its parts: change -> capture -> submitted to the
    // encoder -> encoded.
    std::vector<double> changeDelays, grabDelays, submitDelays, encodeDelays;
    std::atomic<std::int64_t> submittedAt{-1};
    std::atomic<int> inEncoder{0}, captured{0}, skipped{0}, encoded{0};
    std::atomic<std::int64_t> changedAt{-1};
    // Set for the encoder's frames of pictures fed to it alone.
    std::function<void()> onAlone;
    // Set for the stream's frames and format as well, to send them on.
    std::function<void(const lynt::VideoFrame&)> onSent;
    std::function<void(const lynt::VideoFormat&)> onFormat;

    explicit Pipeline(Desktop& d) : desktop(d) {}
    ~Pipeline() {
        if (capturer) stop();
        if (encoder) encoder->invalidate();
    }

    std::int64_t micros() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(runtime->now().time_since_epoch()).count();
    }

    // A new encoder and stream, as a session's stream start makes them.
    bool start() {
        lynt::DisplayInfo info;
        info.pixelWidth = desktop.width;
        info.pixelHeight = desktop.height;
        if (encoder) encoder->invalidate();
        encoder = host::VideoEncoder::make(desktop.width, desktop.height, 60, host::StreamSetup::bitrate(info, 60), false);
        encoder->onFrame = [this](lynt::VideoFrame frame) {
            const auto now = micros();
            if (onAlone) {
                onAlone();
            } else {
                std::lock_guard guard(lock);
                latencies.push_back(double(now - std::int64_t(frame.timestampMicros)) / 1000.0);
                const std::int64_t changed = changedAt.exchange(-1);
                if (changed >= 0) {
                    const auto submitted = submittedAt.load();
                    changeDelays.push_back(double(now - changed) / 1000.0);
                    grabDelays.push_back(double(std::int64_t(frame.timestampMicros) - changed) / 1000.0);
                    submitDelays.push_back(double(submitted - std::int64_t(frame.timestampMicros)) / 1000.0);
                    encodeDelays.push_back(double(now - submitted) / 1000.0);
                }
                ++encoded;
            }
            if (onSent && !onAlone) onSent(frame);
            --inEncoder;
        };
        encoder->onFormat = [this](const lynt::VideoFormat& format) {
            if (onFormat) onFormat(format);
        };
        encoder->onDrop = [this] { --inEncoder; };
        capturer = host::ScreenCapturer::make(video, capture);
        capturer->onFrame = [this](platform::PixelBufferRef picture, platform::MediaTime pts) {
            ++captured;
            if (inEncoder.load() >= 2) {
                ++skipped;
                return;
            }
            submittedAt = micros();
            if (encoder->encode(picture, pts)) ++inEncoder;
        };
        auto started = std::make_shared<std::atomic<int>>(0);
        platform::spawn(control, begin(capturer, desktop.main, desktop.width, desktop.height, started));
        runtime->runUntil([&] { return started->load() != 0; });
        return started->load() == 1;
    }

    void stop() {
        auto stopped = std::make_shared<std::atomic<int>>(0);
        platform::spawn(control, end(capturer, stopped));
        runtime->runUntil([&] { return stopped->load() == 2; });
        runtime->runUntil([&] { return inEncoder.load() <= 0; }, std::chrono::seconds(2));
        capturer.reset();
    }

    // The change `make` makes, timed to its first encoded frame.
    bool awaitChange(const std::function<void()>& make) {
        changedAt = micros();
        make();
        return runtime->runUntil([&] { return changedAt.load() < 0; }, std::chrono::seconds(2));
    }

    void clear() {
        std::lock_guard guard(lock);
        latencies.clear();
        changeDelays.clear();
        grabDelays.clear();
        submitDelays.clear();
        encodeDelays.clear();
        captured = 0;
        encoded = 0;
        skipped = 0;
    }

    // The conversion and encode times of the pictures `show` puts on the screen, one at a time:
    // each grabbed whole (untimed), converted as the stream converts, submitted to the stream's
    // encoder and waited for, `apart` from one another as they came in the stream (a still
    // moment leaves the encoder's threads and caches cold).
    struct Alone {
        std::vector<double> convert, encode, both;
    };
    Alone alone(int count, std::chrono::milliseconds apart, const std::function<void(int)>& show) {
        Alone times;
        auto connection = platform::XConnection::open(desktop.desktop->display());
        auto image = connection ? platform::ShmImage::make(*connection, desktop.width, desktop.height) : nullptr;
        if (!image) return times;
        platform::FrameConverter converter(int(desktop.width), int(desktop.height), 2);
        std::atomic<int> frames{0};
        // Timed where the frame comes out, not where the waiting thread sees it.
        std::atomic<Clock::rep> out{0};
        onAlone = [&] {
            out = Clock::now().time_since_epoch().count();
            ++frames;
        };
        for (int i = 0; i < count; ++i) {
            show(i);
            if (!image->grab({0, 0, desktop.width, desktop.height})) break;
            auto picture = converter.takePicture();
            const auto t0 = Clock::now();
            converter.convert({image->pixels(), int(desktop.width), int(desktop.height), image->bytesPerRow(),
                               platform::SourcePixelFormat::bgrx},
                              *picture);
            const auto t1 = Clock::now();
            const int before = frames;
            ++inEncoder;
            encoder->encode(picture, platform::MediaTime::fromTimePoint(runtime->now()));
            if (!runtime->runUntil([&] { return frames > before; }, std::chrono::seconds(2))) break;
            const Clock::time_point t2{Clock::duration(out.load())};
            times.convert.push_back(ms(t1 - t0));
            times.encode.push_back(ms(t2 - t1));
            times.both.push_back(ms(t2 - t0));
            std::this_thread::sleep_for(apart);
        }
        onAlone = nullptr;
        return times;
    }
};

void reportAlone(benchmark::State& state, const Pipeline::Alone& alone) {
    state.counters["convert_p50_ms"] = median(alone.convert);
    state.counters["encode_p50_ms"] = median(alone.encode);
    state.counters["convert_encode_p50_ms"] = median(alone.both);
}

// A still desktop with a stream running: the whole process's CPU time per frame interval.
void idleStream(benchmark::State& state) {
    Desktop desktop;
    if (!desktop.ready(state)) return;
    Pipeline pipeline(desktop);
    if (!pipeline.start() || !pipeline.runtime->runUntil([&] { return pipeline.encoded.load() >= 1; })) {
        state.SkipWithError("capture did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int before = pipeline.captured;
    const double cpu0 = processCpuMs();
    const auto t0 = Clock::now();
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(3));
    const double intervals = ms(Clock::now() - t0) / kFrameMs;
    state.counters["cpu_ms_per_tick"] = (processCpuMs() - cpu0) / intervals;
    state.counters["pictures"] = pipeline.captured - before;
}

// Capture -> encoded while the screen moves 60 times a second; then the same scrolling steps
// converted and encoded alone.
void movingToEncoded(benchmark::State& state) {
    Desktop desktop(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    if (!desktop.ready(state)) return;
    desktop.scrollTo(0);
    Pipeline pipeline(desktop);
    if (!pipeline.start()) {
        state.SkipWithError("capture did not start");
        return;
    }
    auto scrolling = std::make_unique<Scrolling>(desktop);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pipeline.clear();
    const double cpu0 = processCpuMs();
    const auto t0 = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::lock_guard guard(pipeline.lock);
        state.SetIterationTime(median(pipeline.latencies) / 1000.0);
    }
    const double seconds = ms(Clock::now() - t0) / 1000.0;
    const double cpu = processCpuMs() - cpu0;
    const int encoded = pipeline.encoded;
    const int captured = pipeline.captured;
    const int skipped = pipeline.skipped;
    std::vector<double> latencies;
    {
        std::lock_guard guard(pipeline.lock);
        latencies = pipeline.latencies;
    }
    scrolling.reset();
    pipeline.stop();
    const auto alone = pipeline.alone(64, std::chrono::milliseconds(16), [&](int step) { desktop.scrollTo(step); });

    state.counters["captured_fps"] = captured / seconds;
    state.counters["encoded_fps"] = encoded / seconds;
    state.counters["skipped"] = skipped;
    state.counters["cpu_ms_per_picture"] = cpu / std::max(encoded, 1);
    state.counters["p50_ms"] = median(latencies);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    reportAlone(state, alone);
    state.counters["p50_minus_convert_encode_ms"] = median(latencies) - median(alone.both);
}

// A full-screen colour change after a still moment, timed from the change to its encoded frame,
// in a few streams started one after another as a session starts them: the first change after
// each start apart from the others; then the same changes converted and encoded alone.
void stillToEncoded(benchmark::State& state) {
    Desktop desktop(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    if (!desktop.ready(state)) return;
    constexpr int kStarts = 4, kChanges = 8;
    constexpr std::chrono::milliseconds kStill{250};
    std::vector<double> first, others, firstGrab, firstSubmit, firstEncode, grabs, submits, encodes;
    Pipeline pipeline(desktop);
    for (auto _ : state) {
        for (int start = 0; start < kStarts; ++start) {
            pipeline.clear();
            if (!pipeline.start() || !pipeline.runtime->runUntil([&] { return pipeline.encoded.load() >= 1; })) {
                state.SkipWithError("capture did not start");
                return;
            }
            for (int change = 0; change < kChanges; ++change) {
                std::this_thread::sleep_for(kStill);
                if (!pipeline.awaitChange([&] { desktop.change(); })) continue;
                std::lock_guard guard(pipeline.lock);
                (change == 0 ? first : others).push_back(pipeline.changeDelays.back());
                (change == 0 ? firstGrab : grabs).push_back(pipeline.grabDelays.back());
                (change == 0 ? firstSubmit : submits).push_back(pipeline.submitDelays.back());
                (change == 0 ? firstEncode : encodes).push_back(pipeline.encodeDelays.back());
            }
            pipeline.stop();
        }
        state.SetIterationTime(median(others) / 1000.0);
    }
    const auto alone = pipeline.alone(24, kStill, [&](int) { desktop.change(); });

    state.counters["change_p50_ms"] = median(others);
    state.counters["change_p95_ms"] = percentile(others, 0.95);
    state.counters["first_change_p50_ms"] = median(first);
    state.counters["first_change_max_ms"] = percentile(first, 1.0);
    // Where the time goes: from the change to its grab, on to the encoder, and to its frame.
    state.counters["change_to_grab_p50_ms"] = median(grabs);
    state.counters["grab_to_encoder_p50_ms"] = median(submits);
    state.counters["in_encoder_p50_ms"] = median(encodes);
    state.counters["first_change_to_grab_p50_ms"] = median(firstGrab);
    state.counters["first_grab_to_encoder_p50_ms"] = median(firstSubmit);
    state.counters["first_in_encoder_p50_ms"] = median(firstEncode);
    reportAlone(state, alone);
    state.counters["change_p50_minus_convert_encode_ms"] = median(others) - median(alone.both);
}

sockaddr_in loopback(std::uint16_t port = 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A program on the PATH; none, the run skipped, when it is not installed.
std::string program(benchmark::State& state, const std::string& name, const char* package) {
    std::string found = platform::ChildProcess::findProgram(name);
    if (found.empty()) state.SkipWithError(("no " + name + " (" + package + ")").c_str());
    return found;
}

// A connected pair of loopback TCP sockets, without Nagle's delay on either; -1s when none.
std::pair<int, int> loopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback();
    socklen_t length = sizeof address;
    int sender = -1, receiver = -1;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            receiver = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(listener);
    const int one = 1;
    for (int fd : {sender, receiver})
        if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {sender, receiver};
}

bool readAll(int fd, void* to, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(to);
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got <= 0) return false;
        at += got;
        size -= std::size_t(got);
    }
    return true;
}

bool writeAll(int fd, const void* from, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(from);
    while (size > 0) {
        const ssize_t put = ::send(fd, at, size, MSG_NOSIGNAL);
        if (put <= 0) return false;
        at += put;
        size -= std::size_t(put);
    }
    return true;
}

// A device at the other end of a loopback TCP connection: each encoded frame is written to it
// as it leaves the encoder (its capture time, its length, its bytes), and a thread of its own
// reads and decodes it. The first picture decoded with a capture time at or after an awaited
// change is timed from the change.
class LoopbackDevice {
public:
    explicit LoopbackDevice(Pipeline& pipeline) : pipeline_(pipeline) {
        std::tie(sender_, receiver_) = loopbackPair();
        if (receiver_ < 0) return;
        const timeval timeout{3, 0};
        ::setsockopt(receiver_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        pipeline.onFormat = [this](const lynt::VideoFormat& format) {
            std::lock_guard guard(lock_);
            format_ = format;
        };
        pipeline.onSent = [this](const lynt::VideoFrame& frame) {
            const std::uint64_t head[2] = {frame.timestampMicros, std::uint64_t(frame.data.size()) | (frame.isKeyframe ? 1ull << 63 : 0)};
            if (writeAll(sender_, head, sizeof head)) writeAll(sender_, frame.data.data(), frame.data.size());
        };
        thread_ = std::thread([this] { receive(); });
    }
    ~LoopbackDevice() {
        pipeline_.onSent = nullptr;
        pipeline_.onFormat = nullptr;
        if (sender_ >= 0) ::shutdown(sender_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        for (int fd : {sender_, receiver_})
            if (fd >= 0) ::close(fd);
    }
    bool ready() const { return receiver_ >= 0; }
    int decoded() const { return decoded_; }

    // The times from `make` to the arrival and to the decoded picture of the first frame of a
    // later capture; none when it did not come.
    std::optional<std::pair<double, double>> awaitChange(const std::function<void()>& make) {
        waiting_ = pipeline_.micros();
        pipeline_.changedAt = waiting_.load();
        make();
        if (!pipeline_.runtime->runUntil([&] { return waiting_.load() < 0; }, std::chrono::seconds(2))) return {};
        return std::pair<double, double>{lastArrival_, lastDelay_};
    }

private:
    void receive() {
        std::optional<testsupport::StreamDecoder> decoder;
        for (;;) {
            std::uint64_t head[2];
            if (!readAll(receiver_, head, sizeof head)) return;
            lynt::VideoFrame frame{0, (head[1] >> 63) != 0, head[0], lynt::Bytes(head[1] & ~(1ull << 63))};
            if (!readAll(receiver_, frame.data.data(), frame.data.size())) return;
            const std::int64_t arrived = pipeline_.micros();
            if (frame.isKeyframe) {
                std::lock_guard guard(lock_);
                if (format_) {
                    decoder.emplace(format_->codec);
                    decoder->format(*format_);
                }
            }
            if (!decoder || !decoder->decode(frame)) continue;
            ++decoded_;
            const std::int64_t waited = waiting_.load();
            if (waited >= 0 && std::int64_t(frame.timestampMicros) >= waited) {
                lastArrival_ = double(arrived - waited) / 1000.0;
                lastDelay_ = double(pipeline_.micros() - waited) / 1000.0;
                waiting_ = -1;
            }
        }
    }

    Pipeline& pipeline_;
    int sender_ = -1, receiver_ = -1;
    std::mutex lock_;
    std::optional<lynt::VideoFormat> format_;
    std::atomic<int> decoded_{0};
    std::atomic<std::int64_t> waiting_{-1};
    std::atomic<double> lastDelay_{0}, lastArrival_{0};
    std::thread thread_;
};

// A full-screen colour change after a still moment -> arrived at, and decoded by, a device over
// loopback TCP, through the session's capture stream and encoder.
void stillToLoopback(benchmark::State& state) {
    Desktop desktop(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    if (!desktop.ready(state)) return;
    Pipeline pipeline(desktop);
    LoopbackDevice device(pipeline);
    if (!device.ready() || !pipeline.start() || !pipeline.runtime->runUntil([&] { return device.decoded() >= 1; })) {
        state.SkipWithError("capture did not start");
        return;
    }
    std::vector<double> arrivals, delays;
    for (auto _ : state) {
        for (int change = 0; change < 24; ++change) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (const auto times = device.awaitChange([&] { desktop.change(); })) {
                arrivals.push_back(times->first);
                delays.push_back(times->second);
            }
        }
        state.SetIterationTime(median(arrivals) / 1000.0);
    }
    pipeline.stop();
    {
        std::lock_guard guard(pipeline.lock);
        state.counters["change_to_encoded_p50_ms"] = median(pipeline.changeDelays);
    }
    state.counters["change_to_arrival_p50_ms"] = median(arrivals);
    state.counters["change_to_arrival_p95_ms"] = percentile(arrivals, 0.95);
    state.counters["change_to_decoded_p50_ms"] = median(delays);
    state.counters["change_to_decoded_p95_ms"] = percentile(delays, 0.95);
    state.counters["changes"] = double(delays.size());
}

// The smallest RFB 3.8 client that times updates: no security, Raw pixels in the server's own
// format, one update request at a time.
class RfbReader {
public:
    // False, with the reason, when the server cannot be read.
    bool connect(std::uint16_t port, std::string& why) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        const timeval timeout{3, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(why, "no connection");
        char version[12];
        if (!readAll(fd_, version, 12) || !writeAll(fd_, "RFB 003.008\n", 12)) return fail(why, "no version");
        std::uint8_t count = 0;
        if (!readAll(fd_, &count, 1) || count == 0) return fail(why, "no security types");
        std::vector<std::uint8_t> types(count);
        if (!readAll(fd_, types.data(), count) || std::find(types.begin(), types.end(), 1) == types.end())
            return fail(why, "no security type None");
        const std::uint8_t none = 1, shared = 1;
        std::uint32_t result = 1;
        if (!writeAll(fd_, &none, 1) || !readAll(fd_, &result, 4) || result != 0) return fail(why, "refused");
        std::uint8_t init[24];
        if (!writeAll(fd_, &shared, 1) || !readAll(fd_, init, 24)) return fail(why, "no ServerInit");
        width_ = std::uint16_t(init[0] << 8 | init[1]);
        height_ = std::uint16_t(init[2] << 8 | init[3]);
        bytesPerPixel_ = init[4] / 8;
        std::string name(std::size_t(init[20]) << 24 | std::size_t(init[21]) << 16 | std::size_t(init[22]) << 8 | init[23], '\0');
        const std::uint8_t encodings[8] = {2, 0, 0, 1, 0, 0, 0, 0}; // Raw alone
        if (!readAll(fd_, name.data(), name.size()) || !writeAll(fd_, encodings, sizeof encodings))
            return fail(why, "no encodings");
        return true;
    }
    ~RfbReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool request(bool incremental) {
        const std::uint8_t message[10] = {3, std::uint8_t(incremental), 0, 0, 0, 0, std::uint8_t(width_ >> 8),
                                          std::uint8_t(width_), std::uint8_t(height_ >> 8), std::uint8_t(height_)};
        return writeAll(fd_, message, sizeof message);
    }
    // Reads messages until a whole framebuffer update is in; false when none came.
    bool readUpdate() {
        for (;;) {
            std::uint8_t type = 0;
            if (!readAll(fd_, &type, 1)) return false;
            if (type == 2) continue; // a bell
            std::uint8_t head[3];
            if (!readAll(fd_, head, 3)) return false;
            if (type == 3) { // cut text, behind three bytes of padding
                std::uint8_t length[4];
                if (!readAll(fd_, length, 4)) return false;
                const std::size_t size = std::size_t(length[0]) << 24 | std::size_t(length[1]) << 16 |
                                         std::size_t(length[2]) << 8 | length[3];
                std::vector<std::uint8_t> text(size);
                if (!readAll(fd_, text.data(), size)) return false;
                continue;
            }
            if (type != 0) return false;
            const int rectangles = head[1] << 8 | head[2];
            for (int i = 0; i < rectangles; ++i) {
                std::uint8_t rect[12];
                if (!readAll(fd_, rect, 12)) return false;
                const std::size_t w = std::size_t(rect[4] << 8 | rect[5]), h = std::size_t(rect[6] << 8 | rect[7]);
                if (rect[8] | rect[9] | rect[10] | rect[11]) return false; // only Raw was asked for
                pixels_.resize(w * h * std::size_t(bytesPerPixel_));
                if (!readAll(fd_, pixels_.data(), pixels_.size())) return false;
            }
            return true;
        }
    }

private:
    static bool fail(std::string& why, const char* what) {
        why = what;
        return false;
    }
    int fd_ = -1;
    std::uint16_t width_ = 0, height_ = 0;
    int bytesPerPixel_ = 4;
    std::vector<std::uint8_t> pixels_;
};

// A free loopback TCP port, as the kernel hands one out.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback();
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The same change after a still moment through TigerVNC's x0vncserver on the same kind of Xvfb,
// to the first whole update after it at an RFB client over loopback TCP.
void x0vncserverStill(benchmark::State& state) {
    Desktop desktop(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    if (!desktop.ready(state)) return;
    const std::string x0vncserver = program(state, "x0vncserver", "tigervnc-scraping-server");
    if (x0vncserver.empty()) return;
    const std::uint16_t port = freePort();
    std::string error;
    auto child = desktop.desktop->launch({x0vncserver, "-display", desktop.desktop->display(), "-rfbport",
                                          std::to_string(port), "-localhost", "yes", "-SecurityTypes", "None",
                                          "-AlwaysShared", "yes"},
                                         error, desktop.folder / "x0vncserver.log");
    if (!child) {
        state.SkipWithError(error.c_str());
        return;
    }
    RfbReader reader;
    std::string why;
    bool connected = false;
    for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
        connected = reader.connect(port, why);
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connected || !reader.request(false) || !reader.readUpdate()) {
        state.SkipWithError(("x0vncserver cannot be read: " + why).c_str());
        child->stop();
        return;
    }
    std::vector<double> delays;
    for (auto _ : state) {
        for (int change = 0; change < 24; ++change) {
            // The request waits at the server until something changes.
            if (!reader.request(true)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const auto t0 = Clock::now();
            desktop.change();
            if (!reader.readUpdate()) break;
            delays.push_back(ms(Clock::now() - t0));
        }
        state.SetIterationTime(median(delays) / 1000.0);
    }
    child->stop();
    state.counters["change_to_client_p50_ms"] = median(delays);
    state.counters["change_to_client_p95_ms"] = percentile(delays, 0.95);
    state.counters["changes"] = double(delays.size());
}

// Jiffies of CPU the process has used, all its threads.
double processCpuMs(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stod(field);
        if (i == 15) system = std::stod(field);
    }
    return (user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The last frame count in an ffmpeg -progress file.
int progressFrames(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    int frames = 0;
    while (std::getline(file, line))
        if (line.rfind("frame=", 0) == 0) frames = std::atoi(line.c_str() + 6);
    return frames;
}

// What a person would otherwise run: ffmpeg's x11grab into libx264 at the host's settings
// (superfast, zerolatency, High, 4 slice threads, no B-frames, the session's bit rate) on the same
// moving screen, for its pictures a second and CPU time per picture.
void ffmpegMoving(benchmark::State& state) {
    Desktop desktop(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    if (!desktop.ready(state)) return;
    const std::string ffmpeg = program(state, "ffmpeg", "ffmpeg");
    if (ffmpeg.empty()) return;
    lynt::DisplayInfo info;
    info.pixelWidth = desktop.width;
    info.pixelHeight = desktop.height;
    const auto progress = desktop.folder / "progress";
    std::string error;
    const std::string size = std::to_string(desktop.width) + "x" + std::to_string(desktop.height);
    auto child = desktop.desktop->launch(
        {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "60", "-video_size",
         size, "-i", desktop.desktop->display(), "-c:v", "libx264", "-preset", "superfast", "-tune", "zerolatency",
         "-profile:v", "high", "-x264-params", "scenecut=0", "-threads", "4", "-thread_type", "slice", "-bf", "0",
         "-g", "1800", "-b:v", std::to_string(host::StreamSetup::bitrate(info, 60)), "-pix_fmt", "nv12", "-progress",
         progress.string(), "-stats_period", "0.1", "-f", "null", "-"},
        error, desktop.folder / "ffmpeg.log");
    if (!child) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto scrolling = std::make_unique<Scrolling>(desktop);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = processCpuMs(child->pid());
    const int frames0 = progressFrames(progress);
    const auto t0 = Clock::now();
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = processCpuMs(child->pid()) - cpu0;
    const int frames = progressFrames(progress) - frames0;
    const double seconds = ms(Clock::now() - t0) / 1000.0;
    scrolling.reset();
    child->stop();
    state.counters["encoded_fps"] = frames / seconds;
    state.counters["cpu_ms_per_picture"] = cpu / std::max(frames, 1);
}

} // namespace

BENCHMARK(captureStages)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(changingTick, wholeScreen, true)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(changingTick, oneLine, false)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(idleStream)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(movingToEncoded)->Args({1920, 1080})->Args({2560, 1440})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(stillToEncoded)->Args({1920, 1080})->Args({2560, 1440})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(stillToLoopback)->Args({1920, 1080})->Args({2560, 1440})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(x0vncserverStill)->Args({1920, 1080})->Args({2560, 1440})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ffmpegMoving)->Args({1920, 1080})->Args({2560, 1440})->Iterations(1)->Unit(benchmark::kMillisecond);
