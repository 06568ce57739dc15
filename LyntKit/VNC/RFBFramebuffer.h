#pragma once

#include "LyntKit/VNC/RFBRect.h"
#include "Platform/Foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lynt {

// The client's copy of the Mac's screen: width × height pixels, row after row from the top
// left, each 0xAARRGGBB with alpha always 0xFF. Driven by one task; no locking. The app reads
// it only between server messages.
class RFBFramebuffer {
public:
    static constexpr std::uint32_t opaqueBlack = 0xFF000000;

    // Throws RFBError::badFramebufferSize unless each side is 1...8192 and the area at most
    // RFBLimits::maxFramebufferPixels.
    RFBFramebuffer(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // None outside the framebuffer.
    std::optional<std::uint32_t> pixel(int x, int y) const;

    // Runs `body` with the contiguous pixels and returns what it returns.
    template <class Body>
    decltype(auto) withPixels(Body&& body) const {
        return std::forward<Body>(body)(std::span<const std::uint32_t>(pixels_));
    }

    // Moves the block at (fromX, fromY) to `rect`; source and destination may overlap. Throws
    // RFBError::badRectangle, changing nothing, unless both lie inside.
    void copyRect(const RFBRect& rect, int fromX, int fromY);

    // For the update decoders.

    // A new size (DesktopSize), all opaque black; the same object, so holders see it. Throws
    // like the constructor and then keeps the old size and pixels.
    void resize(int width, int height);
    // True when every field is zero or more and the rectangle lies inside.
    bool contains(const RFBRect& rect) const;
    // Writable pixels, row stride width().
    std::span<std::uint32_t> mutablePixels() { return pixels_; }
    // Stores wire.size() / 4 pixels of the client's pixel format (blue, green, red, ignored)
    // from (x, y) rightward. Throws RFBError::badRectangle when they do not fit in the row.
    void storeRawRow(int x, int y, BytesView wire);

    static constexpr std::uint32_t colour(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        return opaqueBlack | std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue;
    }

private:
    std::size_t index(int x, int y) const { return std::size_t(y) * std::size_t(width_) + std::size_t(x); }

    int width_;
    int height_;
    std::vector<std::uint32_t> pixels_;
};

} // namespace lynt
