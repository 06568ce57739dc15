// A device's viewport, as it arrives in hello and resize.
#include "LyntKit/Common/DisplayMath.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lynt::Viewport viewport;
    // Shorter inputs are dropped, since the copies below read at fixed offsets 0, 8 and 16.
    if (size < sizeof viewport.pixelWidth + sizeof viewport.pixelHeight + sizeof viewport.zoom) {
        return 0;
    }
    // Copied as raw bits, so the input can produce any value the field can hold, at any alignment.
    std::memcpy(&viewport.pixelWidth, data, sizeof viewport.pixelWidth);
    std::memcpy(&viewport.pixelHeight, data + 8, sizeof viewport.pixelHeight);
    std::memcpy(&viewport.zoom, data + 16, sizeof viewport.zoom);
    const auto points = lynt::DisplayMath::macPoints(viewport);
    // The shorter side must reach 528, so 1000 x 526 fails although both are even.
    const bool sane = points.width >= 2 && points.height >= 2 && points.width % 2 == 0 && points.height % 2 == 0 &&
                      std::min(points.width, points.height) >= 528 && points.width <= 20'000'000 &&
                      points.height <= 20'000'000;
    if (!sane) {
        std::abort();
    }
    return 0;
}
