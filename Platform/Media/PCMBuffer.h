#pragma once

#include "Platform/Media/AudioFormat.h"
#include "Platform/Media/AudioTypes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// PCM samples in a format: either owned storage or a view of an IO call's buffer list.
// Move-only; a wrapped buffer must not outlive the list's memory.
class PCMBuffer {
public:
    static PCMBuffer make(const AudioFormat& format, std::uint32_t frameCapacity);
    // Without copying. None when the list does not have the format's layout (buffer count,
    // channels per buffer, equal sizes in whole frames, memory present).
    static std::optional<PCMBuffer> wrap(const AudioFormat& format, const AudioBufferList& list);

    PCMBuffer(PCMBuffer&&) noexcept = default;
    PCMBuffer& operator=(PCMBuffer&&) noexcept = default;
    PCMBuffer(const PCMBuffer&) = delete;
    PCMBuffer& operator=(const PCMBuffer&) = delete;

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return capacity_; }
    std::uint32_t frameLength() const { return length_; }
    void setFrameLength(std::uint32_t frames) { length_ = frames <= capacity_ ? frames : capacity_; }

    std::uint32_t bufferCount() const { return std::uint32_t(buffers_.size()); }
    const void* bufferData(std::uint32_t buffer) const { return buffers_[buffer]; }
    void* bufferData(std::uint32_t buffer) { return buffers_[buffer]; }

    // One channel's samples when the format is 32-bit float with a buffer per channel (or mono);
    // null otherwise or for a channel out of range.
    const float* floatChannelData(std::uint32_t channel) const;
    float* floatChannelData(std::uint32_t channel);

private:
    PCMBuffer() = default;

    AudioFormat format_;
    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
    std::vector<void*> buffers_;
    std::vector<std::vector<float>> storage_;
};

} // namespace platform
