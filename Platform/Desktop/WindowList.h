#pragma once

#include "Platform/Desktop/Accessibility.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One entry of the window server's list; fields a real entry may lack are optional.
struct WindowInfo {
    std::uint32_t windowNumber = 0;
    std::optional<std::int32_t> layer;
    std::optional<Pid> ownerPid;
    std::optional<Rect> bounds;
    std::string ownerName;
};

// The window server's window list (front to back).
class WindowList {
public:
    virtual ~WindowList() = default;
    // Nothing when the list cannot be had at all.
    virtual std::optional<std::vector<WindowInfo>> onScreenWindows(bool excludeDesktopElements) = 0;
};

} // namespace platform
