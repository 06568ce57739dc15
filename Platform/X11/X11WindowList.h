#pragma once

#include "Platform/Desktop/WindowList.h"
#include "Platform/X11/X11Clients.h"

#include <memory>

namespace platform {

// The window manager's stacking list, front to back: the visible managed clients of the current
// desktop with their frames, owners and layers (docks and windows kept above sit higher than
// ordinary windows; docks and the desktop are desktop elements).
class X11WindowList : public WindowList {
public:
    static constexpr std::int32_t normalLayer = 0;
    static constexpr std::int32_t aboveLayer = 3;
    static constexpr std::int32_t dockLayer = 20;
    static constexpr std::int32_t desktopLayer = -2147483623;

    explicit X11WindowList(std::shared_ptr<X11Clients> clients) : clients_(std::move(clients)) {}
    std::optional<std::vector<WindowInfo>> onScreenWindows(bool excludeDesktopElements) override;

private:
    std::shared_ptr<X11Clients> clients_;
};

} // namespace platform
