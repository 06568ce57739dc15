/*
 * Translates between Core Audio stream descriptions and the few PCM layouts the converters handle.
 * Reading rejects unsupported encodings, rates, channel counts and byte orders first, then picks a
 * sample type, and last compares the declared sizes with those the resulting format computes.
 */
#include "Platform/Media/AudioFormat.h"

#include <cmath>

namespace platform {

std::optional<AudioFormat> AudioFormat::fromDescription(const AudioStreamBasicDescription& d) {
    namespace flags = audio_format_flags;
    if (d.formatID != audio_format_id::linearPCM) return std::nullopt;
    // NaN compares false against both limits, so the range checks alone would let it through.
    if (!std::isfinite(d.sampleRate) || d.sampleRate < kMinSampleRate || d.sampleRate > kMaxSampleRate) return std::nullopt;
    if (d.channelsPerFrame == 0 || d.channelsPerFrame > kMaxChannels) return std::nullopt;
    if (d.formatFlags & flags::isBigEndian) return std::nullopt;
    AudioFormat f;
    f.sampleRate = d.sampleRate;
    f.channels = d.channelsPerFrame;
    // With one channel both layouts hold the same bytes, so mono is stored as non-interleaved;
    // otherwise two equal mono formats could compare unequal.
    f.interleaved = !(d.formatFlags & flags::isNonInterleaved) && d.channelsPerFrame > 1;
    if ((d.formatFlags & flags::isFloat) && d.bitsPerChannel == 32)
        f.sample = Sample::float32;
    else if (!(d.formatFlags & flags::isFloat) && (d.formatFlags & flags::isSignedInteger) && d.bitsPerChannel == 16)
        f.sample = Sample::int16;
    else if (!(d.formatFlags & flags::isFloat) && (d.formatFlags & flags::isSignedInteger) && d.bitsPerChannel == 32)
        f.sample = Sample::int32;
    else
        return std::nullopt;
    // Sizes cover one buffer: 16-bit stereo needs 2 * 2 = 4 bytes per frame interleaved, but 2
    // with a buffer per channel. Zero is accepted for the packet fields, but not for
    // bytesPerFrame.
    if (d.bytesPerFrame != f.bytesPerFrame() || (d.bytesPerPacket != 0 && d.bytesPerPacket != d.bytesPerFrame) ||
        d.framesPerPacket > 1)
        return std::nullopt;
    return f;
}

AudioStreamBasicDescription AudioFormat::description() const {
    namespace flags = audio_format_flags;
    AudioStreamBasicDescription d;
    d.sampleRate = sampleRate;
    d.formatID = audio_format_id::linearPCM;
    d.formatFlags = flags::isPacked | (sample == Sample::float32 ? flags::isFloat : flags::isSignedInteger) |
                    (interleaved ? 0 : flags::isNonInterleaved);
    d.bytesPerFrame = bytesPerFrame();
    d.bytesPerPacket = d.bytesPerFrame;
    d.framesPerPacket = 1;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = bytesPerSample() * 8;
    return d;
}

} // namespace platform
