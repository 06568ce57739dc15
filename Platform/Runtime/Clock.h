#pragma once

#include <chrono>

namespace platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// The monotonic clock of a runtime. Production reads the steady clock; a virtual runtime's
// clock stands still until the test advances it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

} // namespace platform
