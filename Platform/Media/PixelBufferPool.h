#pragma once

#include "Platform/Media/PixelBuffer.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// A fixed number of same-sized buffers that return to the pool when their last reference goes.
// take() gives none while every buffer is out, which is how a producer learns that its
// consumers hold the whole queue depth. Buffers may outlive the pool. Thread-safe.
class PixelBufferPool {
public:
    PixelBufferPool(PixelFormat format, int width, int height, std::size_t capacity);

    PixelBufferRef take();
    std::size_t capacity() const { return capacity_; }
    std::size_t outstanding() const;

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Shelf {
        std::mutex lock;
        std::vector<std::unique_ptr<PixelBuffer>> free;
        std::size_t made = 0;
    };

    PixelFormat format_;
    int width_;
    int height_;
    std::size_t capacity_;
    std::shared_ptr<Shelf> shelf_;
};

} // namespace platform
