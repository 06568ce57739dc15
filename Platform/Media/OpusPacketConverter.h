#pragma once

#include "Platform/Media/AudioTypes.h"
#include "Platform/Media/PCMBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct OpusEncoder;

namespace platform {

// An Opus encoder over libopus for 32-bit float PCM with a buffer per channel.
class OpusPacketConverter {
public:
    static constexpr OSStatus kEncodeFailed = -50;
    // The largest packet of one frame that libopus produces.
    static constexpr std::size_t kMaximumOutputPacketSize = 1275;

    // None when libopus refuses the rate, channel count or bit rate.
    static std::unique_ptr<OpusPacketConverter> make(int sampleRate, int channels, int bitRate);
    ~OpusPacketConverter();

    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }

    // Encodes the chunk (a whole Opus frame: 2.5 to 60 ms) into out, at most capacity bytes;
    // packetBytes is the packet's size. Fails for another format or frame count.
    OSStatus encode(const PCMBuffer& chunk, std::uint8_t* out, std::size_t capacity, std::size_t& packetBytes);

private:
    OpusPacketConverter() = default;

    ::OpusEncoder* encoder_ = nullptr;
    int sampleRate_ = 0;
    int channels_ = 0;
    std::vector<float> interleaved_;
};

} // namespace platform
