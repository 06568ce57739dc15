#pragma once

#include "LyntKit/Wire/SessionRecords.h"

#include <cstdint>

// The size of the virtual display shaped like a device's picture area.
namespace lynt::DisplayMath {

inline constexpr double maxBackingPixels = 3840.0 * 2160.0;
inline constexpr double maxBackingSide = 6144;
inline constexpr double minPointSide = 528;

struct PointSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const PointSize&, const PointSize&) = default;
};

// The virtual display's size in Mac points (it runs at twice that in pixels): the picture area
// scaled by the zoom (0.5 to 2), kept within the backing-store limits, raised to the minimum
// side and rounded to even numbers. The viewport comes from the device: any values give a
// bounded result.
PointSize macPoints(const Viewport& viewport);

} // namespace lynt::DisplayMath
