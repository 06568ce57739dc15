#include "LyntKit/Common/DisplayMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lynt::DisplayMath {
namespace {

// Real devices stay far inside this; bounding first keeps every product finite.
constexpr std::int64_t maxPixelSide = 65535;

std::int64_t saturatingInteger(double value) {
    // 2^63 as a double; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// 2 × round(p / 2), halves away from zero, at least 2.
std::int64_t evenPoints(double p) {
    return std::max<std::int64_t>(2, saturatingInteger(2 * std::round(p / 2)));
}

} // namespace

PointSize macPoints(const Viewport& viewport) {
    // std::clamp would pass NaN through.
    const double zoom = std::isnan(viewport.zoom) ? 0.5 : std::clamp(viewport.zoom, 0.5, 2.0);
    const auto side = [](std::int64_t pixels) {
        return double(std::max<std::int64_t>(std::clamp<std::int64_t>(pixels, 1, maxPixelSide), 2));
    };
    double w = side(viewport.pixelWidth) * zoom;
    double h = side(viewport.pixelHeight) * zoom;

    if (w * h > maxBackingPixels) {
        const double scale = std::sqrt(maxBackingPixels / (w * h));
        w *= scale;
        h *= scale;
    }
    if (const double longer = std::max(w, h); longer > maxBackingSide) {
        const double scale = maxBackingSide / longer;
        w *= scale;
        h *= scale;
    }
    double pw = w / 2;
    double ph = h / 2;
    // Raising the short side may take the long one past the limits above; it is meant to.
    if (const double shorter = std::min(pw, ph); shorter < minPointSide) {
        const double scale = minPointSide / shorter;
        pw *= scale;
        ph *= scale;
    }
    return {evenPoints(pw), evenPoints(ph)};
}

} // namespace lynt::DisplayMath
