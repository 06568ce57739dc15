/*
 * Builds PCM buffers either with zeroed storage of their own or as a view over a buffer list's
 * memory. Both ways fill the same list of raw pointers, so the sample accessors work alike whoever
 * owns the memory.
 */
#include "Platform/Media/PCMBuffer.h"

namespace platform {

PCMBuffer PCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
    PCMBuffer b;
    b.format_ = format;
    b.capacity_ = frameCapacity;
    // Rounds the bytes up to whole floats: 5 frames of 2 bytes are 10 bytes, and (10 + 3) / 4
    // gives 3 floats.
    std::size_t floats = (std::size_t(frameCapacity) * format.bytesPerFrame() + sizeof(float) - 1) / sizeof(float);
    b.storage_.assign(format.bufferCount(), std::vector<float>(floats));
    // These pointers survive a move of the PCMBuffer, since moving the outer vector leaves the
    // sample blocks where they are.
    for (auto& s : b.storage_) b.buffers_.push_back(s.data());
    return b;
}

std::optional<PCMBuffer> PCMBuffer::wrap(const AudioFormat& format, const AudioBufferList& list) {
    if (list.buffers.size() != format.bufferCount()) return std::nullopt;
    const std::uint32_t perBuffer = format.interleaved ? format.channels : 1;
    const std::uint32_t size = list.buffers.empty() ? 0 : list.buffers[0].dataByteSize;
    if (size % format.bytesPerFrame() != 0) return std::nullopt;
    PCMBuffer b;
    b.format_ = format;
    for (const AudioBuffer& buffer : list.buffers) {
        // Null memory is accepted only when the buffers are empty.
        if (buffer.numberChannels != perBuffer || buffer.dataByteSize != size || (size && !buffer.data))
            return std::nullopt;
        b.buffers_.push_back(buffer.data);
    }
    b.capacity_ = b.length_ = size / format.bytesPerFrame();
    return b;
}

const float* PCMBuffer::floatChannelData(std::uint32_t channel) const {
    if (format_.sample != AudioFormat::Sample::float32 || format_.interleaved || channel >= buffers_.size())
        return nullptr;
    return static_cast<const float*>(buffers_[channel]);
}

float* PCMBuffer::floatChannelData(std::uint32_t channel) {
    return const_cast<float*>(static_cast<const PCMBuffer&>(*this).floatChannelData(channel));
}

} // namespace platform
