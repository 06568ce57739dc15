#pragma once

#include "LyntKit/Wire/MediaTypes.h"
#include "Platform/Media/AudioFormat.h"
#include "Platform/Media/AudioResampler.h"
#include "Platform/Media/OpusPacketConverter.h"
#include "Platform/Media/PCMBuffer.h"

#include <memory>
#include <optional>
#include <vector>

namespace host {

// Turns tapped PCM into Opus packets of 20 ms of 48 kHz stereo: resamples to 48 kHz float
// stereo when the tap has another format, collects the samples and encodes every whole
// 960 frames. Keeps at most the newest 0.5 s waiting. Used on one queue at a time.
class OpusPacketEncoder {
public:
    static constexpr std::uint32_t kSampleRate = 48'000;
    static constexpr std::uint32_t kChannels = 2;
    static constexpr std::uint32_t kFramesPerPacket = 960;
    static constexpr std::size_t kMaxWaitingFrames = 24'000;

    // None when either converter cannot be made.
    static std::unique_ptr<OpusPacketEncoder> make(const platform::AudioFormat& inputFormat, int bitRate);

    const platform::AudioFormat& inputFormat() const { return inputFormat_; }
    const lynt::SoundFormat& formatInfo() const { return formatInfo_; }
    const platform::AudioFormat& pcmFormat() const { return pcmFormat_; }
    bool resamples() const { return resampler_ != nullptr; }
    std::size_t waitingFrames() const { return left_.size(); }

    // The packets that one IO call's samples (in inputFormat) complete, in order. A failed
    // conversion gives none; a chunk that yields no packet is left out.
    std::vector<lynt::Bytes> encode(const platform::PCMBuffer& input);

private:
    OpusPacketEncoder() = default;

    // The input itself when no resampler is needed, else the converted samples in scratch.
    const platform::PCMBuffer* resample(const platform::PCMBuffer& input, std::optional<platform::PCMBuffer>& scratch);
    void append(const platform::PCMBuffer& pcm);
    platform::PCMBuffer takeChunk();
    std::optional<lynt::Bytes> encodeChunk(const platform::PCMBuffer& chunk);

    platform::AudioFormat inputFormat_;
    lynt::SoundFormat formatInfo_{kSampleRate, std::uint8_t(kChannels), std::uint16_t(kFramesPerPacket)};
    platform::AudioFormat pcmFormat_{double(kSampleRate), kChannels, platform::AudioFormat::Sample::float32, false};
    std::unique_ptr<platform::AudioResampler> resampler_;
    std::unique_ptr<platform::OpusPacketConverter> encoder_;
    std::vector<float> left_;
    std::vector<float> right_;
};

} // namespace host
