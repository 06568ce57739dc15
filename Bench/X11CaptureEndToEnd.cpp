// Capture of a real X server (a private Xvfb at 1920x1080, started here) against its budgets, each
// ratio within one run:
// - the stages of one picture of a changing screen: the MIT-SHM grab beside a memcpy of the same
//   bytes, the BGRX -> NV12 conversion, and the whole tick as a share of the 16.7 ms interval;
// - an unchanged tick's CPU time;
// - capture -> encoded at 1080p60 through ScreenCapturer and VideoEncoder, beside the encode time
//   of the same pictures alone.
#include "Host/Capture/ScreenCapturer.h"
#include "Host/Encode/VideoEncoder.h"
#include "Platform/Media/FrameConverter.h"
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A private 1920x1080 Xvfb with a full-screen window whose colour changes on request.
struct Desktop {
    testsupport::TemporaryFolder folder;
    std::unique_ptr<platform::PrivateDesktop> desktop;
    std::unique_ptr<testsupport::XPainter> painter;
    xcb_window_t canvas = 0;
    platform::DisplayID main = 0;
    std::uint32_t colour = 0x204060;
    std::string error;

    Desktop() {
        platform::PrivateDesktop::Options options;
        options.server = platform::PrivateDesktop::Server::xvfb;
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
        canvas = painter->image(0, 0, 1920, 1080, testsupport::testImage(1920, 1080));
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
    xcb_window_t line = 0;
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

// Ticks of an unchanged screen (the pointer still): what the capture thread spends idle.
void idleTick(benchmark::State& state) {
    Desktop desktop;
    if (!desktop.ready(state)) return;
    auto grabber = firstPicture(desktop, state);
    if (!grabber) return;
    auto now = Clock::now();
    std::vector<double> cpu;
    int pictures = 0;
    for (auto _ : state) {
        // Within the second after which a grab is forced anyway.
        now += std::chrono::microseconds(100);
        const double c0 = threadCpuMs();
        auto result = grabber->tick(now);
        cpu.push_back(threadCpuMs() - c0);
        if (result.outcome == platform::ScreenGrabber::Outcome::picture) ++pictures;
    }
    state.counters["cpu_ms_per_tick"] = median(cpu);
    state.counters["pictures"] = pictures;
}

asio::awaitable<void> begin(std::shared_ptr<host::ScreenCapturer> capturer, platform::DisplayID display,
                            std::shared_ptr<std::atomic<int>> state) {
    try {
        co_await capturer->start(display, 1920, 1080, 60, true);
        *state = 1;
    } catch (const std::exception&) {
        *state = -1;
    }
}

asio::awaitable<void> end(std::shared_ptr<host::ScreenCapturer> capturer, std::shared_ptr<std::atomic<int>> state) {
    co_await capturer->stop();
    *state = 2;
}

// Capture -> encoded of a screen changing at 60 Hz, at most two pictures in the encoder as in the
// session's flow control; then the same encoder fed the last pictures alone, for its encode time.
void captureToEncoded(benchmark::State& state) {
    Desktop desktop;
    if (!desktop.ready(state)) return;
    auto runtime = platform::Runtime::makeSystem(4);
    platform::X11ScreenCapture capture(*runtime, desktop.desktop->display());
    auto video = runtime->makeQueue("app.ovalis.OvalisHost.video");
    auto control = runtime->makeQueue("bench.control");
    auto encoder = host::VideoEncoder::make(1920, 1080, 60, 20'000'000, false);
    auto capturer = host::ScreenCapturer::make(video, capture);

    std::mutex lock;
    std::vector<double> latencies, encodes, waits, handOffs;
    std::map<std::int64_t, std::int64_t> submittedAt; // pts -> submission, in microseconds
    std::atomic<int> inEncoder{0}, captured{0}, skipped{0};
    std::atomic<bool> alone{false};
    std::atomic<std::int64_t> submitted{0};
    auto micros = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(runtime->now().time_since_epoch()).count();
    };
    encoder->onFrame = [&](lynt::VideoFrame frame) {
        const auto now = micros();
        std::lock_guard guard(lock);
        if (alone) {
            encodes.push_back(double(now - submitted.load()) / 1000.0);
        } else {
            latencies.push_back(double(now - std::int64_t(frame.timestampMicros)) / 1000.0);
            if (auto at = submittedAt.find(std::int64_t(frame.timestampMicros)); at != submittedAt.end()) {
                waits.push_back(double(now - at->second) / 1000.0);
                handOffs.push_back(double(at->second - at->first) / 1000.0);
                submittedAt.erase(at);
            }
        }
        --inEncoder;
    };
    encoder->onDrop = [&] { --inEncoder; };
    capturer->onFrame = [&](platform::PixelBufferRef picture, platform::MediaTime pts) {
        ++captured;
        if (alone) return;
        if (inEncoder.load() >= 2) {
            ++skipped;
            return;
        }
        const std::int64_t key = std::int64_t(std::max(pts.seconds(), 0.0) * 1e6);
        {
            std::lock_guard guard(lock);
            submittedAt[key] = micros();
        }
        if (encoder->encode(picture, pts)) ++inEncoder;
    };

    auto started = std::make_shared<std::atomic<int>>(0);
    platform::spawn(control, begin(capturer, desktop.main, started));
    runtime->runUntil([&] { return started->load() != 0; });
    if (started->load() != 1) {
        state.SkipWithError("capture did not start");
        return;
    }
    std::atomic<bool> painting{true};
    std::thread painter([&] {
        auto next = Clock::now();
        while (painting) {
            desktop.change();
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
    });
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::lock_guard guard(lock);
        double mean = 0;
        for (double l : latencies) mean += l;
        state.SetIterationTime(mean / double(std::max<std::size_t>(1, latencies.size())) / 1000.0);
    }
    painting = false;
    painter.join();
    auto stopped = std::make_shared<std::atomic<int>>(0);
    platform::spawn(control, end(capturer, stopped));
    runtime->runUntil([&] { return stopped->load() == 2; });

    // The encoder alone: one picture at a time, from submission to its frame.
    alone = true;
    runtime->runUntil([&] { return inEncoder.load() <= 0; }, std::chrono::seconds(2));
    auto picture = platform::PixelBuffer::make(platform::PixelFormat::nv12VideoRange, 1920, 1080);
    platform::FrameConverter converter(1920, 1080, 1);
    auto image = testsupport::testImage(1920, 1080);
    converter.convert({reinterpret_cast<const std::uint8_t*>(image.data()), 1920, 1080, 1920 * 4,
                       platform::SourcePixelFormat::bgrx},
                      *picture);
    platform::PixelBufferRef shared(std::move(picture));
    for (int i = 0; i < 60; ++i) {
        std::size_t before;
        {
            std::lock_guard guard(lock);
            before = encodes.size();
        }
        submitted = micros();
        ++inEncoder;
        encoder->encode(shared, platform::MediaTime::fromTimePoint(runtime->now()));
        runtime->runUntil(
            [&] {
                std::lock_guard guard(lock);
                return encodes.size() > before || inEncoder.load() <= 0;
            },
            std::chrono::seconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    encoder->invalidate();

    std::lock_guard guard(lock);
    state.counters["p50_ms"] = median(latencies);
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    state.counters["p95_ms"] = sorted.empty() ? 0 : sorted[std::size_t(0.95 * double(sorted.size() - 1))];
    state.counters["encode_p50_ms"] = median(encodes);
    state.counters["p50_minus_encode_ms"] = median(latencies) - median(encodes);
    // Within the stream: from the grab to the encoder, and from there to the encoded frame.
    state.counters["grab_to_encoder_p50_ms"] = median(handOffs);
    state.counters["in_encoder_p50_ms"] = median(waits);
    state.counters["captured_fps"] = captured.load() / 3.0;
    state.counters["encoded_fps"] = double(latencies.size()) / 3.0;
    state.counters["skipped"] = skipped.load();
}

} // namespace

BENCHMARK(captureStages)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(changingTick, wholeScreen, true)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(changingTick, oneLine, false)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(idleTick)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(captureToEncoded)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
