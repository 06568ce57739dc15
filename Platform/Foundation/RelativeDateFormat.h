#pragma once

#include <chrono>
#include <string>

namespace platform::dateFormat {

// `date` as a phrase relative to `now` in the named presentation with wide units ("now",
// "yesterday", "3 hours ago", "last week", "in 2 days"): the largest calendar unit (year, month,
// week, day, hour, minute, second) in which the two differ, counted whole. `locale` is an ICU
// locale name; empty means the user's locale.
std::string relativeDate(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                         const std::string& locale = {});

} // namespace platform::dateFormat
