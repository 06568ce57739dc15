#pragma once

#include "Platform/Media/PixelBuffer.h"

#include <cstdint>
#include <vector>

namespace platform {

// One opaque rectangle of a simulated display: a window or a curtain, in display points.
struct SimCaptureLayer {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// What a simulated display shows: its size in points and its layers, back to front.
struct SimCaptureScene {
    double pointWidth = 0;
    double pointHeight = 0;
    std::vector<SimCaptureLayer> layers;
};

// Draws simulated displays into NV12 pictures (BT.709, video range): a desktop pattern that
// moves with the frame index, then the scene's layers scaled to the picture.
class SimScreenCaptureRenderer {
public:
    static void render(PixelBuffer& picture, const SimCaptureScene& scene, std::uint64_t frameIndex);

    struct YCbCr {
        std::uint8_t y, cb, cr;
    };
    static YCbCr fromRGB(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
};

} // namespace platform
