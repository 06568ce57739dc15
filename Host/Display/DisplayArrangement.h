#pragma once

#include "LyntKit/Common/Geometry.h"
#include "Platform/Desktop/Displays.h"
#include "Platform/Runtime/Clock.h"

#include <functional>
#include <map>
#include <vector>

namespace host {

using platform::DisplayID;

// Display identifier to that display's origin (global display coordinates, points).
using Arrangement = std::map<DisplayID, lynt::Point>;

// Reading and changing the global display arrangement, on the main queue. Changes are made for
// the login session only, never written to the permanent display preferences.
class DisplayArrangement {
public:
    DisplayArrangement() = delete;

    // In system order; empty when the system cannot list them.
    static std::vector<DisplayID> activeDisplays();
    // The current origin of every active display.
    static Arrangement currentOrigins();
    // Moves the whole arrangement so that the display lands at (0, 0). True when it was there
    // already or the moved arrangement was applied.
    static bool makeMain(DisplayID display);
    // Puts the displays still active back at their saved origins; refusals are tolerated.
    static void restoreOrigins(const Arrangement& saved);
    // Runs the action on the main queue, exactly once: 0.2 s after the saved arrangement is first
    // seen holding (checked at once, then every 0.1 s) or after the deadline of the computer's clock.
    static void whenArranged(Arrangement saved, platform::TimePoint deadline, std::function<void()> action);
    // Whether every saved display that is still active sits exactly at its saved origin.
    static bool holds(const Arrangement& saved);
};

} // namespace host
