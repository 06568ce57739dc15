// Encoding and decoding a 256 KiB video frame, beside memcpy of the same size in the same run.
// The `ofMemcpy` counter is each codec direction's bandwidth as a fraction of memcpy's; a
// single copy without regrowth should keep it at 0.5 or above.
#include "LyntKit/Message.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

constexpr std::size_t kFrameBytes = 256 * 1024;

double memcpyBytesPerSecond = 0;

lynt::Message sampleFrame() {
    lynt::Bytes data(kFrameBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    return lynt::Message::VideoFrame{{.number = 7, .isKeyframe = true, .timestampMicros = 123456, .data = std::move(data)}};
}

// Runs `body` for the benchmark's iterations and returns its bandwidth in bytes per second.
template <class F>
double measure(benchmark::State& state, F&& body) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
    return elapsed.count() > 0 ? double(state.iterations()) * kFrameBytes / elapsed.count() : 0;
}

void reportRatio(benchmark::State& state, double bytesPerSecond) {
    if (memcpyBytesPerSecond > 0) state.counters["ofMemcpy"] = bytesPerSecond / memcpyBytesPerSecond;
}

void Memcpy(benchmark::State& state) {
    const lynt::Bytes source(kFrameBytes, 0x5A);
    lynt::Bytes destination(kFrameBytes);
    memcpyBytesPerSecond = measure(state, [&] {
        std::memcpy(destination.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    });
}

void EncodeVideoFrame(benchmark::State& state) {
    const lynt::Message message = sampleFrame();
    reportRatio(state, measure(state, [&] {
        lynt::Bytes body = message.encoded();
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }));
}

void DecodeVideoFrame(benchmark::State& state) {
    const lynt::Bytes body = sampleFrame().encoded();
    reportRatio(state, measure(state, [&] {
        lynt::Message message = lynt::Message::decode(body);
        benchmark::DoNotOptimize(message.as<lynt::Message::VideoFrame>()->frame.data.data());
        benchmark::ClobberMemory();
    }));
}

} // namespace

// Registered in this order so memcpy is measured first.
BENCHMARK(Memcpy);
BENCHMARK(EncodeVideoFrame);
BENCHMARK(DecodeVideoFrame);
