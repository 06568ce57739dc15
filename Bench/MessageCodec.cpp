// Encoding and decoding a 256 KiB video frame, beside memcpy of the same size in the same run.
// The `ofMemcpy` counter is each codec direction's bandwidth as a fraction of memcpy's; a
// single copy without regrowth should keep it at 0.5 or above. No copy writes a few bytes ahead of
// its source modulo 4096 (`pageDistance`, see unaliased), so none is slowed by 4K aliasing.
#include "LyntKit/Wire/Message.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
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

// Where the copy should start in `buffer` (kFrameBytes plus a page) so that destination and source
// lie half a page apart modulo 4096. Buffers allocated one after the other sit a few bytes apart
// modulo 4096, where each load waits on an earlier store to an aliasing address and memcpy runs
// several times below the machine's bandwidth: that would measure the heap's layout, not the copy.
std::uint8_t* unaliased(lynt::Bytes& buffer, const std::uint8_t* source) {
    const auto distance = (reinterpret_cast<std::uintptr_t>(buffer.data()) - reinterpret_cast<std::uintptr_t>(source)) % 4096;
    return buffer.data() + (4096 + 2048 - distance) % 4096;
}

void Memcpy(benchmark::State& state) {
    const lynt::Bytes source(kFrameBytes, 0x5A);
    lynt::Bytes buffer(kFrameBytes + 4096);
    std::uint8_t* const destination = unaliased(buffer, source.data());
    memcpyBytesPerSecond = measure(state, [&] {
        std::memcpy(destination, source.data(), kFrameBytes);
        benchmark::DoNotOptimize(destination);
        benchmark::ClobberMemory();
    });
}

void EncodeVideoFrame(benchmark::State& state) {
    const lynt::Message message = sampleFrame();
    // The body would be allocated right after the frame's data, a few bytes ahead of it modulo
    // 4096 (see unaliased); half a page between them keeps the copy at the machine's speed.
    const lynt::Bytes spacer(2048);
    const std::uint8_t* const source = message.as<lynt::Message::VideoFrame>()->frame.data.data();
    std::uintptr_t distance = 0;
    reportRatio(state, measure(state, [&] {
        lynt::Bytes body = message.encoded();
        distance = (reinterpret_cast<std::uintptr_t>(body.data()) - reinterpret_cast<std::uintptr_t>(source)) % 4096;
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }));
    benchmark::DoNotOptimize(spacer.data());
    state.counters["pageDistance"] = double(distance);
}

void DecodeVideoFrame(benchmark::State& state) {
    const lynt::Bytes body = sampleFrame().encoded();
    // The sample's freed data lies before the body, so the decoded data is allocated behind its
    // source, where aliasing does not slow the copy; the page distance shows it.
    std::uintptr_t distance = 0;
    reportRatio(state, measure(state, [&] {
        lynt::Message message = lynt::Message::decode(body);
        const std::uint8_t* const data = message.as<lynt::Message::VideoFrame>()->frame.data.data();
        distance = (reinterpret_cast<std::uintptr_t>(data) - reinterpret_cast<std::uintptr_t>(body.data())) % 4096;
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }));
    state.counters["pageDistance"] = double(distance);
}

} // namespace

// Registered in this order so memcpy is measured first.
BENCHMARK(Memcpy);
BENCHMARK(EncodeVideoFrame);
BENCHMARK(DecodeVideoFrame);
