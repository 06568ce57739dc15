/*
 * Checks the wording of relative dates in a table of distances from a fixed moment, so the results
 * don't depend on the clock.
 */
#include "Platform/Foundation/RelativeDateFormat.h"

#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

TEST(RelativeDateFormat, TheLargestDifferingUnitIsNamedWhereItCanBe) {
    const auto now = sys_days{2026y / March / 18} + 12h;
    const struct {
        // Positive is the past and negative the future. Units are cut, not rounded: 2h 59min is
        // still 2 hours.
        system_clock::duration ago;
        const char* text;
    } cases[] = {
        {0s, "now"},
        {42s, "42 seconds ago"},
        {3min + 20s, "3 minutes ago"},
        {2h + 59min, "2 hours ago"},
        {26h, "yesterday"},
        {days{3}, "3 days ago"},
        {days{9}, "last week"},
        {days{40}, "last month"},
        {days{800}, "2 years ago"},
        {-days{2}, "in 2 days"},
    };
    // The locale is passed in because the expected texts are English.
    for (const auto& c : cases) EXPECT_EQ(platform::dateFormat::relativeDate(now - c.ago, now, "en_US"), c.text) << c.text;
}

} // namespace
