/*
 * Turns float PCM chunks with a buffer per channel into Opus packets, one packet per call. The
 * factory opens the libopus encoder and fixes rate, channels and bit rate; encode checks each
 * chunk against them, interleaves it into a scratch vector kept between calls and passes that to
 * libopus. The encoder carries state from packet to packet, so chunks must come in stream order
 * and calls must not overlap.
 */
#include "Platform/Media/OpusPacketConverter.h"

#include <opus/opus.h>

#include <climits>

namespace platform {

std::unique_ptr<OpusPacketConverter> OpusPacketConverter::make(int sampleRate, int channels, int bitRate) {
    int error = OPUS_OK;
    ::OpusEncoder* encoder = opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || !encoder) return nullptr;
    std::unique_ptr<OpusPacketConverter> c(new OpusPacketConverter);
    c->encoder_ = encoder;
    c->sampleRate_ = sampleRate;
    c->channels_ = channels;
    // A null return still frees the encoder: c already owns it and its destructor runs.
    if (bitRate < 500 || bitRate > 512'000 || opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitRate)) != OPUS_OK)
        return nullptr;
    return c;
}

OpusPacketConverter::~OpusPacketConverter() {
    if (encoder_) opus_encoder_destroy(encoder_);
}

OSStatus OpusPacketConverter::encode(const PCMBuffer& chunk, std::uint8_t* out, std::size_t capacity,
                                     std::size_t& packetBytes) {
    packetBytes = 0;
    const AudioFormat& f = chunk.format();
    if (f.sample != AudioFormat::Sample::float32 || f.interleaved || int(f.channels) != channels_ ||
        int(f.sampleRate + 0.5) != sampleRate_ || !out)
        return kEncodeFailed;
    const std::uint32_t frames = chunk.frameLength();
    // Opus frames are 2.5, 5, 10, 20, 40 or 60 ms.
    const int tenth = sampleRate_ / 400;
    bool valid = false;
    // At 48000 Hz the unit is 48000 / 400 = 120 frames, so 960 (120 * 8) passes and 1000 is
    // refused.
    for (int n : {1, 2, 4, 8, 16, 24}) valid = valid || frames == std::uint32_t(tenth * n);
    if (!valid) return kEncodeFailed;
    interleaved_.resize(std::size_t(frames) * std::size_t(channels_));
    for (int ch = 0; ch < channels_; ++ch) {
        const float* samples = chunk.floatChannelData(std::uint32_t(ch));
        // In stereo, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
        for (std::uint32_t i = 0; i < frames; ++i) interleaved_[std::size_t(i) * channels_ + ch] = samples[i];
    }
    // libopus takes a signed 32-bit size, so a larger capacity is clamped before the conversion
    // could change its value.
    opus_int32 room = capacity > std::size_t(INT_MAX) ? INT_MAX : opus_int32(capacity);
    opus_int32 n = opus_encode_float(encoder_, interleaved_.data(), int(frames), out, room);
    if (n < 0) return kEncodeFailed;
    packetBytes = std::size_t(n);
    return 0;
}

} // namespace platform
