#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A pointer image: 32-bit pixels 0xAARRGGBB with premultiplied alpha (as X and Xcursor give
// them), row after row, and its hot spot.
struct CursorImage {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
};

// Blends the cursor over a B, G, R, A/X screen image so that its hot spot lands on (x, y) of the
// image; the parts outside the image are clipped. The fourth byte is left as it was.
void compositeCursor(std::uint8_t* pixels, int width, int height, std::size_t bytesPerRow, const CursorImage& cursor,
                     int x, int y);

} // namespace platform
