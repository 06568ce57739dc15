/*
 * Formats time points as text, in local time with milliseconds or in UTC with whole seconds. Both
 * functions split the time first, and return an empty string when the C library cannot represent
 * it as a calendar date.
 */
#include "Platform/Foundation/DateFormat.h"

#include <cstdio>
#include <ctime>

namespace platform::dateFormat {
namespace {

using namespace std::chrono;

// Fractions are dropped towards the past, also before 1970.
struct Split {
    std::time_t seconds;
    int milliseconds;
};

// Flooring keeps the milliseconds within 0 to 999: 1.5 ms before 1970 becomes -2 ms, which is
// second -1 plus 998.
Split split(system_clock::time_point time) {
    const auto ms = floor<milliseconds>(time);
    const auto s = floor<seconds>(ms);
    return {system_clock::to_time_t(time_point_cast<system_clock::duration>(s)), int((ms - s).count())};
}

} // namespace

std::string localTimestamp(system_clock::time_point time) {
    const Split t = split(time);
    std::tm parts{};
    if (!::localtime_r(&t.seconds, &parts)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, t.milliseconds);
    return text;
}

std::string internetDateTime(system_clock::time_point time) {
    const Split t = split(time);
    std::tm parts{};
    if (!::gmtime_r(&t.seconds, &parts)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

} // namespace platform::dateFormat
