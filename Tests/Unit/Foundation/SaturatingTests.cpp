/*
 * Checks conversions from double to integer types, by truncation and by rounding, where values out
 * of range end at the nearest limit.
 */
#include "Platform/Foundation/Saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using platform::saturatingRound;
using platform::saturatingTruncate;

TEST(Saturating, ConversionsStayInRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr auto i32max = std::numeric_limits<std::int32_t>::max(), i32min = std::numeric_limits<std::int32_t>::min();
    constexpr auto i64max = std::numeric_limits<std::int64_t>::max(), i64min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(saturatingTruncate<std::int32_t>(1.9), 1);
    EXPECT_EQ(saturatingTruncate<std::int32_t>(-1.9), -1);
    // Above the maximum as a double, but truncation brings it back to exactly the maximum; the
    // next line is the first value truly out of range.
    EXPECT_EQ(saturatingTruncate<std::int32_t>(2147483647.5), i32max);
    EXPECT_EQ(saturatingTruncate<std::int32_t>(2147483648.0), i32max);
    EXPECT_EQ(saturatingTruncate<std::int32_t>(-2147483648.9), i32min);
    EXPECT_EQ(saturatingTruncate<std::int32_t>(-inf), i32min);
    // Not a number has no nearest limit, so the second argument is returned.
    EXPECT_EQ(saturatingTruncate<std::int32_t>(std::nan(""), 7), 7);
    // The 64-bit maximum has no exact double; it rounds up to 2^63, so a bound check must refuse
    // 2^63 itself.
    EXPECT_EQ(saturatingTruncate<std::int64_t>(9.3e18), i64max);
    EXPECT_EQ(saturatingTruncate<std::int64_t>(-inf), i64min);
    EXPECT_EQ(saturatingTruncate<std::uint32_t>(-5.0), 0u);
    EXPECT_EQ(saturatingTruncate<std::uint32_t>(5e9), std::numeric_limits<std::uint32_t>::max());
    // Halves go away from zero, in both directions.
    EXPECT_EQ(saturatingRound<std::int64_t>(2.5), 3);
    EXPECT_EQ(saturatingRound<std::int64_t>(-2.5), -3);
    EXPECT_EQ(saturatingRound<std::int64_t>(inf), i64max);
}
