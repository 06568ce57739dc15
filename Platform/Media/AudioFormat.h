#pragma once

#include "Platform/Media/AudioTypes.h"

#include <cstdint>
#include <optional>

namespace platform {

// A linear PCM format the converters can work with: 32-bit float or 16/32-bit signed integer
// samples in native byte order, 1 to 8 channels, interleaved or one buffer per channel, at
// 1 kHz to 768 kHz.
struct AudioFormat {
    enum class Sample { float32, int16, int32 };

    static constexpr double kMinSampleRate = 1'000;
    static constexpr double kMaxSampleRate = 768'000;
    static constexpr std::uint32_t kMaxChannels = 8;

    double sampleRate = 48'000;
    std::uint32_t channels = 2;
    Sample sample = Sample::float32;
    bool interleaved = false;

    // None for anything else: other encodings, packed 24-bit, big-endian, rates out of range.
    static std::optional<AudioFormat> fromDescription(const AudioStreamBasicDescription& description);
    AudioStreamBasicDescription description() const;

    std::uint32_t bytesPerSample() const { return sample == Sample::int16 ? 2 : 4; }
    // Bytes per frame of one buffer.
    std::uint32_t bytesPerFrame() const { return bytesPerSample() * (interleaved ? channels : 1); }
    std::uint32_t bufferCount() const { return interleaved ? 1 : channels; }

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

} // namespace platform
