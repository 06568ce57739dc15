/*
 * Keeps the screen's pixels in one contiguous block and applies the decoders' changes to it. Sizes
 * are checked before memory is allocated, and rectangles before pixels are addressed, so a
 * rejected copy, row or resize leaves the picture as it was. Row addresses depend on the width, so
 * resize() changes the buffer and both sides together.
 */
#include "LyntKit/VNC/RFBFramebuffer.h"

#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBLimits.h"

#include <algorithm>
#include <cstring>

namespace lynt {
namespace {

void checkSize(int width, int height) {
    const bool sides = width >= 1 && width <= RFBLimits::maxFramebufferSide && height >= 1 &&
                       height <= RFBLimits::maxFramebufferSide;
    if (!sides || std::int64_t(width) * height > RFBLimits::maxFramebufferPixels) {
        throw RFBError::badFramebufferSize(width, height);
    }
}

// Inside [0, limit) for a span of `length` from `start`, without overflow.
bool fits(int start, int length, int limit) {
    // Subtracting avoids the overflow that start + length could cause. In a limit of 1920, start
    // 1900 leaves room for 20, so length 30 fails; an empty span at 1920 itself passes.
    return start >= 0 && length >= 0 && start <= limit && length <= limit - start;
}

} // namespace

RFBFramebuffer::RFBFramebuffer(int width, int height) : width_(width), height_(height) {
    // Comes before the casts below, which would turn a negative side into a huge size.
    checkSize(width, height);
    pixels_.assign(std::size_t(width) * std::size_t(height), opaqueBlack);
}

std::optional<std::uint32_t> RFBFramebuffer::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return std::nullopt;
    return pixels_[index(x, y)];
}

bool RFBFramebuffer::contains(const RFBRect& rect) const {
    return fits(rect.x, rect.width, width_) && fits(rect.y, rect.height, height_);
}

void RFBFramebuffer::copyRect(const RFBRect& rect, int fromX, int fromY) {
    if (!contains(rect) || !fits(fromX, rect.width, width_) || !fits(fromY, rect.height, height_)) {
        throw RFBError::badRectangle();
    }
    // An empty rectangle may sit on the far edge, where there is no pixel to address.
    if (rect.width == 0 || rect.height == 0) return;
    const auto rowBytes = std::size_t(rect.width) * sizeof(std::uint32_t);
    const auto move = [&](int i) {
        // Source and target can overlap within one row when fromY equals rect.y, hence memmove.
        std::memmove(&pixels_[index(rect.x, rect.y + i)], &pixels_[index(fromX, fromY + i)], rowBytes);
    };
    // Rows in the order that never overwrites a source row before it is read.
    if (fromY < rect.y) {
        // Moving rows 0-2 down to 1-3 starts with row 2, before row 1 is written over it.
        for (int i = rect.height - 1; i >= 0; --i) move(i);
    } else {
        for (int i = 0; i < rect.height; ++i) move(i);
    }
}

void RFBFramebuffer::resize(int width, int height) {
    checkSize(width, height);
    std::vector<std::uint32_t> fresh(std::size_t(width) * std::size_t(height), opaqueBlack);
    // Allocation has succeeded by now. Spans taken earlier become invalid, as the old buffer is
    // freed on return.
    pixels_.swap(fresh);
    width_ = width;
    height_ = height;
}

void RFBFramebuffer::storeRawRow(int x, int y, BytesView wire) {
    // The first test bounds the pixel count before it is narrowed to int.
    if (wire.size() / 4 > std::size_t(width_) || !fits(x, int(wire.size() / 4), width_) || y < 0 || y >= height_) throw RFBError::badRectangle();
    std::uint32_t* out = &pixels_[index(x, y)];
    for (std::size_t i = 0; i + 4 <= wire.size(); i += 4) {
        *out++ = colour(wire[i], wire[i + 1], wire[i + 2]);
    }
}

} // namespace lynt
