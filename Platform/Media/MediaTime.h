#pragma once

#include "Platform/Runtime/Clock.h"

#include <compare>
#include <cstdint>

namespace platform {

// A rational time stamp (value / timescale seconds) as media frameworks carry it.
// An invalid time compares below every valid one.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime make(std::int64_t value, std::int32_t timescale) {
        return timescale > 0 ? MediaTime{value, timescale} : MediaTime{};
    }
    static MediaTime fromNanoseconds(std::uint64_t nanoseconds);
    // A reading of the host clock (the runtime's monotonic clock), in nanoseconds: the time
    // base of captured frames.
    static MediaTime fromTimePoint(TimePoint time);

    constexpr bool isValid() const { return timescale > 0; }
    double seconds() const;
    // Whole microseconds, rounded towards zero; 0 for an invalid time.
    std::int64_t microseconds() const;

    // Exact rational sum; the result keeps the finer of the two timescales where the exact
    // common timescale does not fit. Invalid when either side is, or on overflow.
    MediaTime operator+(MediaTime other) const;

    friend std::strong_ordering operator<=>(MediaTime a, MediaTime b);
    friend bool operator==(MediaTime a, MediaTime b) { return (a <=> b) == 0; }
};

} // namespace platform
