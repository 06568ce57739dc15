/*
 * Does arithmetic on rational time stamps, using 128-bit intermediates so that products of a value
 * and a scale can't overflow. Sums go through rescale to a common timescale, while comparisons
 * cross-multiply and never round.
 */
#include "Platform/Media/MediaTime.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>

namespace platform {

namespace {

__extension__ using Wide = __int128;

constexpr std::int32_t kNanosecondScale = 1'000'000'000;

bool fitsInt64(Wide v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// value * to / from, rounded to nearest; nullopt-like failure reported through ok.
std::int64_t rescale(std::int64_t value, std::int32_t from, std::int32_t to, bool& ok) {
    Wide scaled = Wide(value) * to;
    // Half the divisor is added away from zero, so both signs round alike: 1 at scale 2 becomes 1
    // at scale 1, and -1 becomes -1.
    Wide half = from / 2;
    Wide q = scaled >= 0 ? (scaled + half) / from : (scaled - half) / from;
    // ok can only turn false, which lets two calls share one flag.
    ok = ok && fitsInt64(q);
    return ok ? std::int64_t(q) : 0;
}

} // namespace

MediaTime MediaTime::fromNanoseconds(std::uint64_t nanoseconds) {
    // Values above the signed range are capped instead of turning negative.
    auto clamped = nanoseconds > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : std::int64_t(nanoseconds);
    return make(clamped, kNanosecondScale);
}

MediaTime MediaTime::fromTimePoint(TimePoint time) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Times before the clock's epoch become 0.
    return fromNanoseconds(ns > 0 ? std::uint64_t(ns) : 0);
}

double MediaTime::seconds() const {
    return isValid() ? double(value) / double(timescale) : 0.0;
}

std::int64_t MediaTime::microseconds() const {
    if (!isValid()) return 0;
    // Multiplying first keeps the fraction: 1/3 second gives 333333. Results beyond 64 bits
    // saturate.
    Wide us = Wide(value) * 1'000'000 / timescale;
    return fitsInt64(us) ? std::int64_t(us) : (us < 0 ? std::numeric_limits<std::int64_t>::min()
                                                       : std::numeric_limits<std::int64_t>::max());
}

MediaTime MediaTime::operator+(MediaTime other) const {
    if (!isValid() || !other.isValid()) return invalid();
    // For 1/600 + 1/1000 the common scale is 3000, giving 5 + 3 = 8/3000. The least common
    // multiple of two 32-bit scales fits in 64 bits.
    std::int64_t common = std::lcm(std::int64_t(timescale), std::int64_t(other.timescale));
    std::int32_t scale = common <= std::numeric_limits<std::int32_t>::max()
                             ? std::int32_t(common)
                             : std::max(timescale, other.timescale);
    bool ok = true;
    std::int64_t a = rescale(value, timescale, scale, ok);
    std::int64_t b = rescale(other.value, other.timescale, scale, ok);
    std::int64_t sum = 0;
    if (!ok || __builtin_add_overflow(a, b, &sum)) return invalid();
    return make(sum, scale);
}

std::strong_ordering operator<=>(MediaTime a, MediaTime b) {
    // Two invalid times compare equal.
    if (!a.isValid() || !b.isValid()) return a.isValid() <=> b.isValid();
    // 1/2 and 500/1000 both give 1000, so they are equal despite different scales.
    return Wide(a.value) * b.timescale <=> Wide(b.value) * a.timescale;
}

} // namespace platform
