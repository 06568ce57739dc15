#pragma once

#include <chrono>
#include <string>

namespace platform::dateFormat {

// "yyyy-MM-dd HH:mm:ss.SSS" in the system's current time zone, with ASCII digits.
std::string localTimestamp(std::chrono::system_clock::time_point time);

// ISO 8601 internet date-time in UTC without fractional seconds, e.g. "2026-03-01T14:05:09Z".
std::string internetDateTime(std::chrono::system_clock::time_point time);

} // namespace platform::dateFormat
