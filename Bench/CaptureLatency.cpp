// Capture-to-encoded latency at 60 Hz, at 1080p and at the iPad Pro's 2732x2048: the simulated
// capture's frames go through ScreenCapturer into the encoder the machine's sessions give
// (VA-API where a render node offers it, else software H.264) on real threads; the time from a
// frame's presentation time to the encoder's onFrame is measured. At most two pictures wait in
// the encoder, as in the session's flow control; newer pictures are skipped meanwhile. The
// label names the encoder and, for software H.264, its preset.
#include "Host/Capture/ScreenCapturer.h"
#include "Host/Encode/VideoEncoder.h"
#include "Platform/Media/ZeroLatencyEncoder.h"
#include "Platform/Runtime/Coroutine.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimScreenCapture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

asio::awaitable<void> begin(std::shared_ptr<host::ScreenCapturer> capturer, platform::DisplayID display, int width,
                            int height, std::shared_ptr<std::atomic<int>> state) {
    try {
        co_await capturer->start(display, width, height, 60, true);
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

std::string label(const host::VideoEncoder& encoder) {
    std::string text(lynt::name(encoder.codec()));
    if (encoder.isHardware()) return text + " hardware";
    if (encoder.codec() != lynt::VideoCodec::h264) return text + " software";
    auto preset = platform::ZeroLatencyEncoder::presetFor(encoder.width(), encoder.height(), 60);
    return text + (preset == platform::SoftwareH264Preset::superfast ? " software superfast" : " software ultrafast-High");
}

// preferHEVC: the device offers hevc,h264.
void captureToEncoded(benchmark::State& state, int width, int height, bool preferHEVC) {
    auto runtime = platform::Runtime::makeSystem(4);
    platform::SimDesktop mac(*runtime);
    platform::ScopedDesktop installed(mac.platform());
    platform::SimScreenCapture capture(mac, *runtime);
    auto display = mac.addDisplay({.name = "Studio", .width = std::uint32_t(width), .height = std::uint32_t(height)});
    platform::Pid app = mac.addApp({.bundleID = "com.example.editor", .name = "Editor"});
    mac.addWindow(app, {200, 150, 900, 600});

    auto video = runtime->makeQueue("app.ovalis.OvalisHost.video");
    auto control = runtime->makeQueue("bench.control");
    // The session's rate: 0.12 bits a pixel, at most 40 Mbit/s.
    const std::int64_t bitrate = std::min<std::int64_t>(std::int64_t(0.12 * width * height * 60), 40'000'000);
    auto encoder = host::VideoEncoder::make(width, height, 60, bitrate, preferHEVC);
    state.SetLabel(label(*encoder));
    auto capturer = host::ScreenCapturer::make(video, capture);

    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<int> inEncoder{0};
    std::atomic<int> captured{0}, skipped{0};
    encoder->onFrame = [&](lynt::VideoFrame frame) {
        auto now = std::chrono::duration_cast<std::chrono::microseconds>(runtime->now().time_since_epoch()).count();
        std::lock_guard guard(lock);
        latencies.push_back(double(now - std::int64_t(frame.timestampMicros)) / 1000.0);
        --inEncoder;
    };
    encoder->onDrop = [&] { --inEncoder; };
    capturer->onFrame = [&](platform::PixelBufferRef picture, platform::MediaTime pts) {
        ++captured;
        if (inEncoder.load() >= 2) {
            ++skipped;
            return;
        }
        if (encoder->encode(std::move(picture), pts)) ++inEncoder;
    };

    auto started = std::make_shared<std::atomic<int>>(0);
    platform::spawn(control, begin(capturer, display, width, height, started));
    runtime->runUntil([&] { return started->load() != 0; });
    if (started->load() != 1) {
        state.SkipWithError("capture did not start");
        return;
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        double mean = 0;
        {
            std::lock_guard guard(lock);
            for (double l : latencies) mean += l;
            mean /= double(std::max<std::size_t>(1, latencies.size()));
        }
        state.SetIterationTime(mean / 1000.0);
    }
    auto stopped = std::make_shared<std::atomic<int>>(0);
    platform::spawn(control, end(capturer, stopped));
    runtime->runUntil([&] { return stopped->load() == 2; });
    encoder->invalidate();

    std::lock_guard guard(lock);
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) { return sorted.empty() ? 0.0 : sorted[std::size_t(q * double(sorted.size() - 1))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["captured_fps"] = captured.load() / 3.0;
    state.counters["encoded_fps"] = double(latencies.size()) / 3.0;
    state.counters["skipped"] = skipped.load();
}

} // namespace

BENCHMARK_CAPTURE(captureToEncoded, h264_1080p60, 1920, 1080, false)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(captureToEncoded, hevc_1080p60, 1920, 1080, true)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(captureToEncoded, hevc_2732x2048p60, 2732, 2048, true)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
