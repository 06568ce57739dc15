// Cost of one 20 ms Opus packet through OpusPacketEncoder: from a tap that needs no
// conversion, and from one that needs resampling (44.1 kHz 16-bit interleaved).
#include "Host/Audio/OpusPacketEncoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using platform::AudioFormat;

// The start offset is in frames and continues the phase from one buffer to the next, so
// consecutive buffers form an unbroken tone.
platform::PCMBuffer tones(const AudioFormat& format, std::uint32_t frames, std::uint64_t start) {
    platform::PCMBuffer b = platform::PCMBuffer::make(format, frames);
    b.setFrameLength(frames);
    for (std::uint32_t ch = 0; ch < format.channels; ++ch) {
        double hz = ch == 0 ? 1000 : 440;
        for (std::uint32_t i = 0; i < frames; ++i) {
            double v = 0.5 * std::sin(2 * std::numbers::pi * hz * double(start + i) / format.sampleRate);
            auto* base = static_cast<std::uint8_t*>(b.bufferData(format.interleaved ? 0 : ch));
            // Index in samples, not bytes: frame 10 of channel 1 is 10 * 2 + 1 = 21 in interleaved
            // stereo, but 10 in that channel's own planar buffer.
            std::size_t at = (std::size_t(i) * (format.interleaved ? format.channels : 1) + (format.interleaved ? ch : 0));
            if (format.sample == AudioFormat::Sample::int16) {
                // At half amplitude, the peak 16383.5 rounds to 16384, well inside the 16-bit
                // range.
                auto s = std::int16_t(std::lround(v * 32767));
                std::memcpy(base + at * 2, &s, 2);
            } else {
                float s = float(v);
                std::memcpy(base + at * 4, &s, 4);
            }
        }
    }
    return b;
}

void perPacket(benchmark::State& state, AudioFormat format) {
    auto encoder = host::OpusPacketEncoder::make(format, 128'000);
    // 20 ms of the tap's rate per call: one packet a call on average.
    auto frames = std::uint32_t(format.sampleRate / 50);
    std::vector<platform::PCMBuffer> input;
    // Fifty buffers make one second: 50 * 960 frames at 48 kHz, 50 * 882 at 44.1 kHz. Both tones
    // complete whole cycles in it, so wrapping back to the first buffer causes no jump.
    for (int i = 0; i < 50; ++i) input.push_back(tones(format, frames, std::uint64_t(i) * frames));
    std::size_t packets = 0, bytes = 0, n = 0;
    for (auto _ : state) {
        // n both selects the buffer and counts the calls for the average below.
        auto out = encoder->encode(input[n++ % input.size()]);
        packets += out.size();
        for (auto& p : out) bytes += p.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["packets_per_call"] = double(packets) / double(n);
    // Avoids a division by zero when no packet came out.
    state.counters["bytes_per_packet"] = packets ? double(bytes) / double(packets) : 0;
}

} // namespace

BENCHMARK_CAPTURE(perPacket, float48kPlanar, AudioFormat{48000, 2, AudioFormat::Sample::float32, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(perPacket, int16At44k1Interleaved, AudioFormat{44100, 2, AudioFormat::Sample::int16, true})->Unit(benchmark::kMicrosecond);
