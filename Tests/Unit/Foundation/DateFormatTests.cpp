/*
 * Checks the two timestamp formats: one in UTC, cut to whole seconds, and one in the process's
 * time zone with milliseconds.
 */
#include "Platform/Foundation/DateFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace std::chrono;
namespace dateFormat = platform::dateFormat;

TEST(DateFormat, InternetDateTimeIsUtcWithoutFractions) {
    const auto time = sys_days{2026y / 3 / 1} + 14h + 5min + 9s + 999ms;
    EXPECT_EQ(dateFormat::internetDateTime(time), "2026-03-01T14:05:09Z");
    // Half a second before the epoch must round down; cutting towards zero would give
    // 1970-01-01T00:00:00Z.
    EXPECT_EQ(dateFormat::internetDateTime(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms), "1969-12-31T23:59:59Z");
}

TEST(DateFormat, LocalTimestampUsesTheCurrentTimeZone) {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1); // a rule, so no zoneinfo files are needed
    ::tzset();
    // Two hours on from 22:05 passes midnight, so the date has to move too.
    const auto time = sys_days{2026y / 7 / 4} + 22h + 5min + 9s + 7ms; // summer time: UTC+2
    EXPECT_EQ(dateFormat::localTimestamp(time), "2026-07-05 00:05:09.007");
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The same instant under a new TZ: a zone remembered from the first call would fail here.
    EXPECT_EQ(dateFormat::localTimestamp(time), "2026-07-04 22:05:09.007");
    EXPECT_EQ(dateFormat::localTimestamp(sys_days{1970y / 1 / 1} - 1ms), "1969-12-31 23:59:59.999");
}
