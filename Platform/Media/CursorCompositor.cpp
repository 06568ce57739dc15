#include "Platform/Media/CursorCompositor.h"

#include <algorithm>

namespace platform {

namespace {

// d * (255 - a) / 255 rounded, without a division.
std::uint32_t attenuate(std::uint32_t d, std::uint32_t inverseAlpha) {
    std::uint32_t t = d * inverseAlpha + 128;
    return (t + (t >> 8)) >> 8;
}

} // namespace

void compositeCursor(std::uint8_t* pixels, int width, int height, std::size_t bytesPerRow, const CursorImage& cursor,
                     int x, int y) {
    if (!pixels || !cursor.pixels || cursor.width <= 0 || cursor.height <= 0) return;
    long left = long(x) - cursor.hotX, top = long(y) - cursor.hotY;
    long x0 = std::max(0L, left), y0 = std::max(0L, top);
    long x1 = std::min(long(width), left + cursor.width), y1 = std::min(long(height), top + cursor.height);
    for (long row = y0; row < y1; ++row) {
        const std::uint32_t* from = cursor.pixels + std::size_t(row - top) * std::size_t(cursor.width);
        std::uint8_t* to = pixels + std::size_t(row) * bytesPerRow;
        for (long column = x0; column < x1; ++column) {
            std::uint32_t argb = from[column - left];
            std::uint32_t alpha = argb >> 24;
            if (alpha == 0) continue;
            std::uint8_t* p = to + std::size_t(column) * 4;
            std::uint32_t inverse = 255 - alpha;
            // Premultiplied: source + destination * (1 - alpha), clamped against sloppy images.
            p[0] = std::uint8_t(std::min<std::uint32_t>(255, (argb & 0xff) + attenuate(p[0], inverse)));
            p[1] = std::uint8_t(std::min<std::uint32_t>(255, ((argb >> 8) & 0xff) + attenuate(p[1], inverse)));
            p[2] = std::uint8_t(std::min<std::uint32_t>(255, ((argb >> 16) & 0xff) + attenuate(p[2], inverse)));
        }
    }
}

} // namespace platform
