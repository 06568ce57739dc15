// Capture of a real X server (a private Xvfb, started here) against its budgets, each ratio
// within one run:
// - the stages of one picture of a changing screen: the MIT-SHM grab beside a memcpy of the same
//   bytes, the BGRX -> NV12 conversion, and the whole tick as a share of the 16.7 ms interval;
// - a still desktop's CPU time per frame interval, with a stream running;
// - capture -> encoded through ScreenCapturer and VideoEncoder, at 1920x1080 and 2560x1440, of a
//   screen that moves 60 times a second (a window of detail scrolled 4 pixels a frame) and of a
//   full-screen colour change after a still moment (the first after each stream start apart),
//   each beside the conversion and encode times of the same pictures alone, replayed after;
// - ffmpeg's x11grab into libx264 at the same settings on the same moving screen, for comparison.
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
#include "Tests/Support/TemporaryFolder.h"
#include "Tests/Support/XPainter.h"

#include <benchmark/benchmark.h>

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
            --inEncoder;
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
    const std::string ffmpeg = platform::ChildProcess::findProgram("ffmpeg");
    if (ffmpeg.empty()) {
        state.SkipWithError("no ffmpeg");
        return;
    }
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
BENCHMARK(ffmpegMoving)->Args({1920, 1080})->Args({2560, 1440})->Iterations(1)->Unit(benchmark::kMillisecond);
