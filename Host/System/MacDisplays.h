#pragma once

#include "LyntKit/Wire/HostRecords.h"

#include <cstdint>
#include <vector>

namespace host {

// The computer's own displays as the device is shown them.
class MacDisplays {
public:
    MacDisplays() = delete;
    // Every active display with a mode except `excluding` (the session's virtual display, or 0),
    // in system order; a display without a screen entry is named "Display".
    static std::vector<lynt::MacDisplay> list(std::uint32_t excluding);
};

} // namespace host
