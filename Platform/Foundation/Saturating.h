#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace platform {

// Converts a floating-point value to an integer type without undefined behaviour: truncated
// toward zero, clamped to the type's range; NaN gives `ifNaN`.
template <std::integral Int>
Int saturatingTruncate(double value, Int ifNaN = 0) {
    if (std::isnan(value)) return ifNaN;
    // One past the largest value, exact as a double (max() itself may round up past the range).
    const double hi = std::ldexp(1.0, std::numeric_limits<Int>::digits);
    const double lo = std::numeric_limits<Int>::is_signed ? -hi : 0.0;
    if (value <= lo) return std::numeric_limits<Int>::min();
    if (value >= hi) return std::numeric_limits<Int>::max();
    return Int(value);
}

// Rounds to the nearest integer, halves away from zero, then saturates like saturatingTruncate.
template <std::integral Int>
Int saturatingRound(double value, Int ifNaN = 0) {
    return saturatingTruncate<Int>(std::round(value), ifNaN);
}

} // namespace platform
