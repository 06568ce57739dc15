#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Four-character pixel format codes.
enum class PixelFormat : std::uint32_t {
    nv12VideoRange = 0x34323076, // '420v': 8-bit 4:2:0, a luma plane and one interleaved CbCr plane
    i420 = 0x79343230,           // 'y420': 8-bit 4:2:0, three planes
};

// An image in memory: 4:2:0 only, even width and height. Rows are padded to 64 bytes.
class PixelBuffer {
public:
    static constexpr int kMaxDimension = 16384;

    // None when the size is not positive and even or above kMaxDimension.
    static std::unique_ptr<PixelBuffer> make(PixelFormat format, int width, int height);

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int planeCount() const { return format_ == PixelFormat::nv12VideoRange ? 2 : 3; }
    int planeWidthBytes(int plane) const;
    int planeHeight(int plane) const;
    std::size_t bytesPerRow(int plane) const { return strides_[plane]; }
    std::uint8_t* plane(int plane) { return data_.get() + offsets_[plane]; }
    // The whole allocation, every plane in order from plane(0).
    std::size_t byteCount() const { return byteCount_; }
    const std::uint8_t* plane(int plane) const { return data_.get() + offsets_[plane]; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };

    PixelBuffer() = default;

    PixelFormat format_ = PixelFormat::nv12VideoRange;
    int width_ = 0;
    int height_ = 0;
    std::size_t strides_[3] = {};
    std::size_t offsets_[3] = {};
    std::size_t byteCount_ = 0;
    std::unique_ptr<std::uint8_t, Free> data_;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

} // namespace platform
