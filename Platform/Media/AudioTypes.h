#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// Core Audio's plain data types, as the audio hardware and the converters exchange them.

using OSStatus = std::int32_t;

namespace audio_format_id {
inline constexpr std::uint32_t linearPCM = 0x6C70636D; // 'lpcm'
inline constexpr std::uint32_t opus = 0x6F707573;      // 'opus'
} // namespace audio_format_id

namespace audio_format_flags {
inline constexpr std::uint32_t isFloat = 1u << 0;
inline constexpr std::uint32_t isBigEndian = 1u << 1;
inline constexpr std::uint32_t isSignedInteger = 1u << 2;
inline constexpr std::uint32_t isPacked = 1u << 3;
inline constexpr std::uint32_t isNonInterleaved = 1u << 5;
} // namespace audio_format_flags

// A stream description: 40 bytes, as the hardware reports a tap's format.
struct AudioStreamBasicDescription {
    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0; // per channel buffer: one channel when non-interleaved
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;

    friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioBuffer {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// The buffers of one IO call: one interleaved buffer, or one buffer per channel. The memory
// belongs to whoever made the list.
struct AudioBufferList {
    std::vector<AudioBuffer> buffers;
};

} // namespace platform
