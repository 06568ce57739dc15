// Capture-to-encoded latency at 1080p60 on a headless GNOME Wayland desktop: mutter's screen
// cast of its monitor, with weston-simple-damage animating, goes through the PipeWire consumer,
// the shared NV12 converter, ScreenCapturer and VideoEncoder on real threads. Measured: the time
// from a frame's arrival from PipeWire (its presentation time) to the encoder's onFrame, and the
// encoder's own share of it (from encode() to onFrame); the target is p50 <= encode + 5 ms. At most two pictures wait in the encoder,
// as in the session's flow control.
#include "Host/Capture/ScreenCapturer.h"
#include "Host/Encode/VideoEncoder.h"
#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Mutter/MutterDesktop.h"
#include "Platform/Runtime/Coroutine.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/MutterSandbox.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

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

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(q * double(values.size() - 1))];
}

void mutterCaptureToEncoded(benchmark::State& state) {
    auto gnome = testsupport::MutterSandbox::start();
    if (!gnome->ready()) {
        state.SkipWithError(gnome->whyNot().c_str());
        return;
    }
    auto content = gnome->launch({"weston-simple-damage", "--width=1920", "--height=1080"}, "damage.log");
    auto runtime = platform::Runtime::makeSystem(4);
    std::string error;
    auto desktop = platform::MutterDesktop::open(*runtime, error);
    if (!desktop) {
        state.SkipWithError(error.c_str());
        return;
    }
    platform::ScopedDesktop installed(desktop->platform());
    const auto display = desktop->platform().displays->mainDisplay();

    auto video = runtime->makeQueue("app.ovalis.OvalisHost.video");
    auto control = runtime->makeQueue("bench.control");
    auto encoder = host::VideoEncoder::make(1920, 1080, 60, 20'000'000, false);
    auto capturer = host::ScreenCapturer::make(video, platform::screenCaptureService());

    std::mutex lock;
    std::vector<double> latencies, encodeTimes, overheads;
    std::map<std::uint64_t, std::int64_t> submitted; // presentation time -> when encode() was called
    std::atomic<int> inEncoder{0};
    std::atomic<int> captured{0}, skipped{0};
    auto nowMicros = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(runtime->now().time_since_epoch()).count();
    };
    encoder->onFrame = [&](lynt::VideoFrame frame) {
        const auto now = nowMicros();
        std::lock_guard guard(lock);
        const double latency = double(now - std::int64_t(frame.timestampMicros)) / 1000.0;
        latencies.push_back(latency);
        if (auto it = submitted.find(frame.timestampMicros); it != submitted.end()) {
            const double encode = double(now - it->second) / 1000.0;
            encodeTimes.push_back(encode);
            overheads.push_back(latency - encode);
            submitted.erase(it);
        }
        --inEncoder;
    };
    encoder->onDrop = [&] { --inEncoder; };
    capturer->onFrame = [&](platform::PixelBufferRef picture, platform::MediaTime pts) {
        ++captured;
        if (inEncoder.load() >= 2) {
            ++skipped;
            return;
        }
        {
            std::lock_guard guard(lock);
            submitted[std::uint64_t(pts.seconds() * 1e6 + 0.5)] = nowMicros();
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
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::lock_guard guard(lock);
        state.SetIterationTime(percentile(latencies, 0.5) / 1000.0);
    }
    auto stopped = std::make_shared<std::atomic<int>>(0);
    platform::spawn(control, end(capturer, stopped));
    runtime->runUntil([&] { return stopped->load() == 2; });
    encoder->invalidate();

    std::lock_guard guard(lock);
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    state.counters["encode_p50_ms"] = percentile(encodeTimes, 0.5);
    // Per frame: what the capture path adds to the encode (conversion, queue hops).
    state.counters["overhead_p50_ms"] = percentile(overheads, 0.5);
    state.counters["captured_fps"] = captured.load() / 5.0;
    state.counters["encoded_fps"] = double(latencies.size()) / 5.0;
    state.counters["skipped"] = skipped.load();
}

} // namespace

BENCHMARK(mutterCaptureToEncoded)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
