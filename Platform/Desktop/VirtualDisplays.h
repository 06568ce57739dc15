#pragma once

#include "Platform/Desktop/Displays.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What a virtual display is created with (the private descriptor's settable properties). The
// termination handler is called on the main queue when the system terminates the display.
struct VirtualDisplayDescriptor {
    std::string name{};
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    Size sizeInMillimeters{};
    std::uint32_t serialNum = 0;
    std::uint32_t productID = 0;
    std::uint32_t vendorID = 0;
    std::function<void()> terminationHandler{};
};

struct VirtualDisplayModeSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refreshRate = 0;
};

struct VirtualDisplaySettings {
    bool hiDPI = false;
    std::vector<VirtualDisplayModeSpec> modes{};
};

// A virtual display; releasing the last reference removes it from the system.
class VirtualDisplay {
public:
    virtual ~VirtualDisplay() = default;
    virtual DisplayID displayID() const = 0;
    virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
};

// The system's private virtual-display classes.
class VirtualDisplayService {
public:
    virtual ~VirtualDisplayService() = default;
    // Whether the descriptor, settings, mode and display classes exist.
    virtual bool isSupported() = 0;
    // Nothing when no display could be made.
    virtual std::shared_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) = 0;
    // Whether a display can have a scale of its own: a HiDPI setting then offers a mode at twice
    // the pixels. Where it cannot (X11), a display has as many pixels as points.
    virtual bool hasPerDisplayHiDPI() { return true; }
};

} // namespace platform
