#include "LyntKit/Common/DisplayMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using lynt::DisplayMath::PointSize;
using lynt::DisplayMath::macPoints;

constexpr auto intMax = std::numeric_limits<std::int64_t>::max();
constexpr auto intMin = std::numeric_limits<std::int64_t>::min();
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct Case {
    std::int64_t width, height;
    double zoom;
    PointSize points;
};

lynt::Viewport viewport(std::int64_t width, std::int64_t height, double zoom) {
    return {width, height, 3, zoom};
}

TEST(DisplayMath, MacPoints) {
    const Case cases[] = {
        {1179, 2556, 1, {590, 1278}},   // 589.5 rounds to the even 590
        {1178, 2556, 1, {590, 1278}},   // 589: 294.5 rounds away from zero
        {2556, 1179, 1, {1278, 590}},
        {1000, 800, 1, {660, 528}},     // short side raised to 528
        {4000, 3000, 2, {1662, 1248}},  // limited to 3840 × 2160 pixels
        {8000, 1000, 1, {4224, 528}},   // long side limited to 6144, then raised
        {8000, 1100, 1, {3840, 528}},   // both limits, then raised
        {2048, 2732, 0.1, {528, 704}},  // zoom 0.5
        {2048, 2732, 0.5, {528, 704}},
        {2048, 2732, 3, {1246, 1664}},  // zoom 2
        {2048, 2732, 2, {1246, 1664}},
        {2048, 2732, nan, {528, 704}},  // not a number counts as the lower bound
        {2048, 2732, inf, {1246, 1664}},
        {2048, 2732, -inf, {528, 704}},
        {0, 0, 1, {528, 528}},
        {-5, 1, 1, {528, 528}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(macPoints(viewport(c.width, c.height, c.zoom)), c.points)
            << c.width << " x " << c.height << " @ " << c.zoom;
    }
}

// The results match sides held between 2 and 65535: {intMax, 1} gives the same as {65535, 2},
// where 65535 / 2 × 528 = 17301240. Raising the short side to 528 comes last, so the long side may
// end far above its own limit.
TEST(DisplayMath, AbsurdViewportsGiveBoundedEvenResults) {
    const Case cases[] = {
        {intMax, intMax, 1, {1440, 1440}},
        {intMin, 5, 1, {528, 1320}},
        {intMax, 1, 2, {17301240, 528}},
        {65535, 2, 0.5, {17301240, 528}},
        {intMin, intMin, nan, {528, 528}},
    };
    for (const auto& c : cases) {
        const auto points = macPoints(viewport(c.width, c.height, c.zoom));
        EXPECT_EQ(points, c.points) << c.width << " x " << c.height;
        EXPECT_EQ(points.width % 2, 0);
        EXPECT_EQ(points.height % 2, 0);
    }
}

} // namespace
