/*
 * Cuts a stream of PCM buffers of varying length into Opus packets of equal length. encode()
 * converts the input if its format differs, appends it to left_ and right_, and takes 960 frames
 * at a time from their front. What is left over waits there for the next call, so calls must come
 * in playing order. Both vectors have the same length at all times, which lets left_.size() stand
 * for both.
 */
#include "Host/Audio/OpusPacketEncoder.h"

#include <algorithm>

namespace host {

std::unique_ptr<OpusPacketEncoder> OpusPacketEncoder::make(const platform::AudioFormat& inputFormat, int bitRate) {
    std::unique_ptr<OpusPacketEncoder> e(new OpusPacketEncoder);
    e->inputFormat_ = inputFormat;
    e->encoder_ = platform::OpusPacketConverter::make(int(kSampleRate), int(kChannels), bitRate);
    if (!e->encoder_) return nullptr;
    // Input that already has the encoder's format skips the resampler; a null resampler_ is what
    // resample() later tests.
    if (!(inputFormat == e->pcmFormat_)) {
        e->resampler_ = platform::AudioResampler::make(inputFormat, e->pcmFormat_);
        if (!e->resampler_) return nullptr;
    }
    return e;
}

std::vector<lynt::Bytes> OpusPacketEncoder::encode(const platform::PCMBuffer& input) {
    std::vector<lynt::Bytes> packets;
    // A buffer in another format is dropped before it can reach the resampler or the waiting
    // samples.
    if (!(input.format() == inputFormat_)) return packets;
    std::optional<platform::PCMBuffer> scratch;
    const platform::PCMBuffer* pcm = resample(input, scratch);
    if (!pcm) return packets;
    append(*pcm);
    // With nothing waiting, 1,024 frames give one packet and leave 64; a further 1,024 make 1,088,
    // giving one packet and leaving 128.
    while (left_.size() >= kFramesPerPacket) {
        platform::PCMBuffer chunk = takeChunk();
        if (auto packet = encodeChunk(chunk)) packets.push_back(std::move(*packet));
    }
    return packets;
}

// The result points at input or into scratch, so both must outlive its use; encode() holds scratch
// for that reason.
const platform::PCMBuffer* OpusPacketEncoder::resample(const platform::PCMBuffer& input,
                                                       std::optional<platform::PCMBuffer>& scratch) {
    if (!resampler_) return &input;
    // 512 frames at 44.1 kHz become about 557 at 48 kHz, so the capacity is 621; the 64 spare
    // frames leave room for a call that yields slightly more than the ratio.
    auto capacity = std::uint32_t(double(kSampleRate) / input.format().sampleRate * double(input.frameLength())) + 64;
    scratch = platform::PCMBuffer::make(pcmFormat_, capacity);
    if (resampler_->convert(input, *scratch) != 0) return nullptr;
    return &*scratch;
}

void OpusPacketEncoder::append(const platform::PCMBuffer& pcm) {
    const float* left = pcm.floatChannelData(0);
    const float* right = pcm.format().channels > 1 ? pcm.floatChannelData(1) : left;
    if (!left || !right) return;
    left_.insert(left_.end(), left, left + pcm.frameLength());
    right_.insert(right_.end(), right, right + pcm.frameLength());
    // encode() leaves fewer than 960 frames behind, so only a very long input gets here: 500
    // waiting plus 24,000 new drops the oldest 500. Both sides lose the same number, or the
    // channels would shift against each other.
    if (left_.size() > kMaxWaitingFrames) {
        auto excess = std::ptrdiff_t(left_.size() - kMaxWaitingFrames);
        left_.erase(left_.begin(), left_.begin() + excess);
        right_.erase(right_.begin(), right_.begin() + excess);
    }
}

// Needs at least 960 waiting frames, which the loop in encode() checks; the copies and erasures
// would otherwise run past the end.
platform::PCMBuffer OpusPacketEncoder::takeChunk() {
    platform::PCMBuffer chunk = platform::PCMBuffer::make(pcmFormat_, kFramesPerPacket);
    std::copy_n(left_.begin(), kFramesPerPacket, chunk.floatChannelData(0));
    std::copy_n(right_.begin(), kFramesPerPacket, chunk.floatChannelData(1));
    chunk.setFrameLength(kFramesPerPacket);
    left_.erase(left_.begin(), left_.begin() + kFramesPerPacket);
    right_.erase(right_.begin(), right_.begin() + kFramesPerPacket);
    return chunk;
}

// The chunk has already left the waiting samples, so one that fails here is lost and not tried
// again.
std::optional<lynt::Bytes> OpusPacketEncoder::encodeChunk(const platform::PCMBuffer& chunk) {
    lynt::Bytes packet(std::max<std::size_t>(1500, platform::OpusPacketConverter::kMaximumOutputPacketSize));
    std::size_t size = 0;
    if (encoder_->encode(chunk, packet.data(), packet.size(), size) != 0 || size == 0) return std::nullopt;
    packet.resize(size);
    return packet;
}

} // namespace host
