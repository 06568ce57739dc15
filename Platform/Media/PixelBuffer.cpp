/*
 * Lays out a 4:2:0 image in one 64-byte-aligned allocation, plane after plane. Format and size are
 * stored first, because the plane count, widths and heights that drive the layout are computed
 * from them.
 */
#include "Platform/Media/PixelBuffer.h"

#include <cstdlib>

namespace platform {

namespace {
constexpr std::size_t kAlignment = 64;

std::size_t aligned(std::size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }
} // namespace

// Memory from aligned_alloc has to go back through free, not delete.
void PixelBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

std::unique_ptr<PixelBuffer> PixelBuffer::make(PixelFormat format, int width, int height) {
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > kMaxDimension || height > kMaxDimension)
        return nullptr;
    std::unique_ptr<PixelBuffer> buffer(new PixelBuffer);
    buffer->format_ = format;
    buffer->width_ = width;
    buffer->height_ = height;
    std::size_t total = 0;
    for (int p = 0; p < buffer->planeCount(); ++p) {
        // For 100x50 NV12 both strides are 128: luma takes 128 * 50 = 6400 bytes, chroma starts at
        // 6400 and adds 128 * 25 = 3200, 9600 in all.
        buffer->strides_[p] = aligned(std::size_t(buffer->planeWidthBytes(p)));
        buffer->offsets_[p] = total;
        total += buffer->strides_[p] * std::size_t(buffer->planeHeight(p));
    }
    buffer->byteCount_ = total;
    buffer->data_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, aligned(total))));
    if (!buffer->data_) return nullptr;
    return buffer;
}

int PixelBuffer::planeWidthBytes(int plane) const {
    if (plane == 0) return width_;
    return format_ == PixelFormat::nv12VideoRange ? width_ : width_ / 2;
}

int PixelBuffer::planeHeight(int plane) const { return plane == 0 ? height_ : height_ / 2; }

} // namespace platform
