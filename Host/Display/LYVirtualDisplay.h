#pragma once

#include "Platform/Desktop/Displays.h"
#include "Platform/Desktop/VirtualDisplays.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace host {

// One virtual display with the product's identity (vendor 0x5A37, product 0x4C59), over the
// system's private virtual-display classes. Dropping the last reference removes the display.
class LYVirtualDisplay {
public:
    static constexpr std::uint32_t vendorID = 0x5A37;
    static constexpr std::uint32_t productID = 0x4C59;

    // Whether the system offers virtual displays at all.
    static bool isSupported();
    // Nothing when no display could be made (also when the system gives it identifier 0).
    static std::shared_ptr<LYVirtualDisplay> make(const std::string& name, std::uint32_t maxPixelsWide,
                                                  std::uint32_t maxPixelsHigh, platform::Size sizeInMillimeters,
                                                  std::uint32_t serial);

    // Applies exactly one mode; with hiDPI the display offers it at twice the pixels.
    bool apply(std::uint32_t width, std::uint32_t height, double refreshRate, bool hiDPI);

    platform::DisplayID displayID() const { return display_->displayID(); }
    std::uint32_t maxPixelsWide() const { return maxPixelsWide_; }
    std::uint32_t maxPixelsHigh() const { return maxPixelsHigh_; }

    // Called on the main queue when the system terminates the display.
    std::function<void()> onTerminate;

    LYVirtualDisplay(const LYVirtualDisplay&) = delete;
    LYVirtualDisplay& operator=(const LYVirtualDisplay&) = delete;

private:
    LYVirtualDisplay(std::uint32_t maxPixelsWide, std::uint32_t maxPixelsHigh)
        : maxPixelsWide_(maxPixelsWide), maxPixelsHigh_(maxPixelsHigh) {}

    std::shared_ptr<platform::VirtualDisplay> display_;
    std::uint32_t maxPixelsWide_;
    std::uint32_t maxPixelsHigh_;
};

} // namespace host
