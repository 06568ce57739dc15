// Capture-to-encoded latency at 1080p60: the simulated capture's frames go through
// ScreenCapturer into VideoEncoder on real threads; the time from a frame's presentation
// time to the encoder's onFrame is measured. At most two pictures wait in the encoder, as in
// the session's flow control; newer pictures are skipped meanwhile.
#include "Host/Capture/ScreenCapturer.h"
#include "Host/Encode/VideoEncoder.h"
#include "Platform/Runtime/Coroutine.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimMac.h"
#include "Platform/Sim/SimScreenCapture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Reports its outcome through the shared atomic: 1 once the capture runs, -1 if start() threw.
// Both shared pointers are taken by value, so the coroutine owns them across its suspension.
// Catching the exception matters because the caller waits for the value to leave 0.
asio::awaitable<void> begin(std::shared_ptr<host::ScreenCapturer> capturer, platform::DisplayID display,
                            std::shared_ptr<std::atomic<int>> state) {
    try {
        co_await capturer->start(display, 1920, 1080, 60, true);
        *state = 1;
    } catch (const std::exception&) {
        *state = -1;
    }
}

// The 2 is stored only after stop() has completed, and captureToEncoded waits for exactly that
// value before it invalidates the encoder.
asio::awaitable<void> end(std::shared_ptr<host::ScreenCapturer> capturer, std::shared_ptr<std::atomic<int>> state) {
    co_await capturer->stop();
    *state = 2;
}

void captureToEncoded(benchmark::State& state, lynt::VideoCodec codec) {
    auto runtime = platform::Runtime::makeSystem(4);
    platform::SimMac mac(*runtime);
    platform::ScopedMacPlatform installed(mac.platform());
    platform::SimScreenCapture capture(mac, *runtime);
    auto display = mac.addDisplay({.name = "Studio", .width = 1920, .height = 1080});
    platform::Pid app = mac.addApp({.bundleID = "com.example.editor", .name = "Editor"});
    mac.addWindow(app, {200, 150, 900, 600});

    auto video = runtime->makeQueue("app.ovalis.OvalisHost.video");
    auto control = runtime->makeQueue("bench.control");
    auto encoder = host::VideoEncoder::make(1920, 1080, 60, 20'000'000, codec == lynt::VideoCodec::hevc);
    auto capturer = host::ScreenCapturer::make(video, capture);

    std::mutex lock;
    std::vector<double> latencies;
    // Pictures that encode() accepted and that have not come back through onFrame or onDrop. The
    // count is signed because the increment follows encode(), so a callback on another thread may
    // decrement first.
    std::atomic<int> inEncoder{0};
    std::atomic<int> captured{0}, skipped{0};
    encoder->onFrame = [&](lynt::VideoFrame frame) {
        // Both times must come from the same clock: a frame stamped 1,000,000 that arrives at
        // 1,012,500 gives 12.5 ms.
        auto now = std::chrono::duration_cast<std::chrono::microseconds>(runtime->now().time_since_epoch()).count();
        std::lock_guard guard(lock);
        latencies.push_back(double(now - std::int64_t(frame.timestampMicros)) / 1000.0);
        --inEncoder;
    };
    // A dropped picture must free its place too, or two drops would leave the count at 2 and every
    // later picture would be skipped.
    encoder->onDrop = [&] { --inEncoder; };
    capturer->onFrame = [&](platform::PixelBufferRef picture, platform::MediaTime pts) {
        ++captured;
        // Skipped pictures are still included in captured, so captured_fps shows the capture's own
        // rate.
        if (inEncoder.load() >= 2) {
            ++skipped;
            return;
        }
        if (encoder->encode(std::move(picture), pts)) ++inEncoder;
    };

    auto started = std::make_shared<std::atomic<int>>(0);
    platform::spawn(control, begin(capturer, display, started));
    runtime->runUntil([&] { return started->load() != 0; });
    if (started->load() != 1) {
        state.SkipWithError("capture did not start");
        return;
    }
    // Registered with Iterations(1), so this is a single window of three seconds; the divisions by
    // 3.0 below rely on both numbers.
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        double mean = 0;
        {
            std::lock_guard guard(lock);
            for (double l : latencies) mean += l;
            // The divisor is at least 1, so a run without frames yields 0 instead of dividing zero
            // by zero.
            mean /= double(std::max<std::size_t>(1, latencies.size()));
        }
        // Manual time is given in seconds, while the latencies are in milliseconds.
        state.SetIterationTime(mean / 1000.0);
    }
    auto stopped = std::make_shared<std::atomic<int>>(0);
    platform::spawn(control, end(capturer, stopped));
    runtime->runUntil([&] { return stopped->load() == 2; });
    encoder->invalidate();

    std::lock_guard guard(lock);
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    // The index is cut down to a whole number: with 180 samples, 0.95 * 179 = 170.05 picks element
    // 170.
    auto at = [&](double q) { return sorted.empty() ? 0.0 : sorted[std::size_t(q * double(sorted.size() - 1))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["captured_fps"] = captured.load() / 3.0;
    state.counters["encoded_fps"] = double(latencies.size()) / 3.0;
    state.counters["skipped"] = skipped.load();
}

} // namespace

BENCHMARK_CAPTURE(captureToEncoded, h264_1080p60, lynt::VideoCodec::h264)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(captureToEncoded, hevc_1080p60, lynt::VideoCodec::hevc)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
