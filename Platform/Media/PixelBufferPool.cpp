/*
 * Lends out pixel buffers and gets them back through the shared pointer's deleter. Buffers are
 * made on demand up to the capacity and then reused; one lock guards both the idle list and the
 * count of buffers made.
 */
#include "Platform/Media/PixelBufferPool.h"

namespace platform {

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, std::size_t capacity)
    : format_(format), width_(width), height_(height), capacity_(capacity), shelf_(std::make_shared<Shelf>()) {}

PixelBufferRef PixelBufferPool::take() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard guard(shelf_->lock);
        if (!shelf_->free.empty()) {
            buffer = std::move(shelf_->free.back());
            shelf_->free.pop_back();
        } else if (shelf_->made < capacity_) {
            buffer = PixelBuffer::make(format_, width_, height_);
            // The count is not raised yet, so a failed allocation uses up none of the capacity.
            if (!buffer) return nullptr;
            ++shelf_->made;
        } else {
            return nullptr;
        }
    }
    // Held weakly: once the pool and its shelf are gone, the deleter frees the buffer instead of
    // shelving it.
    std::weak_ptr<Shelf> home = shelf_;
    return PixelBufferRef(buffer.release(), [home](PixelBuffer* returned) {
        std::unique_ptr<PixelBuffer> owned(returned);
        if (auto shelf = home.lock()) {
            std::lock_guard guard(shelf->lock);
            shelf->free.push_back(std::move(owned));
        }
    });
}

std::size_t PixelBufferPool::outstanding() const {
    std::lock_guard guard(shelf_->lock);
    return shelf_->made - shelf_->free.size();
}

} // namespace platform
