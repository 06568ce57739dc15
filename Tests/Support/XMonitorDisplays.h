#pragma once

#include "Platform/Desktop/VirtualDisplays.h"
#include "Platform/X11/X11Displays.h"
#include "Platform/X11/XConnection.h"

#include <memory>

namespace testsupport {

// Virtual displays as RandR monitors without outputs at the right of an X desktop, for tests
// that stream a session's display from a real X server: the framebuffer grows to hold the
// monitor, which has the size of the first mode it is given (pixels are points on X); the
// identity goes to the display services. Gone again, and the framebuffer back, on release.
class XMonitorDisplays final : public platform::VirtualDisplayService {
public:
    XMonitorDisplays(std::shared_ptr<platform::XConnection> connection, platform::X11Displays& displays)
        : connection_(std::move(connection)), displays_(displays) {}

    bool isSupported() override { return true; }
    std::shared_ptr<platform::VirtualDisplay> create(const platform::VirtualDisplayDescriptor& descriptor) override;

private:
    std::shared_ptr<platform::XConnection> connection_;
    platform::X11Displays& displays_;
    int made_ = 0;
};

} // namespace testsupport
