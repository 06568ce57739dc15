#pragma once

#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Queue.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

// Small helpers for the display and window services, which all live on the main queue and
// measure time on the computer's clock.
namespace host::mainqueue {

inline platform::Queue& queue() { return *platform::desktop().mainQueue; }

inline void require(std::string_view who) {
    if (!queue().isCurrent()) throw std::logic_error(std::string(who) + " used off the main queue");
}

inline platform::TimePoint now() { return platform::desktop().clock->now(); }

// Seconds as the clock's duration; anything that is not a finite non-negative number is 0, and
// the value is bounded so that the conversion cannot overflow.
inline platform::Duration seconds(double value) {
    const double bounded = std::isfinite(value) && value > 0 ? std::min(value, 1e9) : 0;
    return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(bounded));
}

} // namespace host::mainqueue
