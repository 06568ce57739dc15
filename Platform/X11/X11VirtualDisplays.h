#pragma once

#include "Platform/Desktop/VirtualDisplays.h"
#include "Platform/X11/VirtualMonitorRegistry.h"
#include "Platform/X11/XConnection.h"
#include "Platform/X11/XEventThread.h"

#include <memory>

namespace platform {

class Queue;

// Virtual displays as RandR 1.5 monitors without outputs: the framebuffer grows and a monitor is
// added at the right of the desktop, an area the server draws but nothing scans out. Removing
// one deletes the monitor and shrinks the framebuffer back. A display the desktop drops on its
// own (a display daemon re-laying the screens) is terminated: its handler runs on the main queue.
// X has no per-monitor scale, so a display is as many pixels as points and offers no HiDPI mode.
class X11VirtualDisplays : public VirtualDisplayService {
public:
    using MonitorIdentity = VirtualMonitorRegistry::MonitorIdentity;
    using IdentityListener = VirtualMonitorRegistry::IdentityListener;

    static constexpr std::uint32_t defaultWidth = 1024, defaultHeight = 768;

    // `connection` is the service's own (requests wait on the server's answers).
    X11VirtualDisplays(std::shared_ptr<XConnection> connection, std::shared_ptr<Queue> mainQueue);
    ~X11VirtualDisplays() override;

    bool isSupported() override { return supported_; }
    bool hasPerDisplayHiDPI() override { return false; }
    std::shared_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override;

    void setIdentityListener(IdentityListener listener);

private:
    std::shared_ptr<XConnection> connection_;
    bool supported_ = false;
    std::shared_ptr<VirtualMonitorRegistry> registry_;
    std::unique_ptr<XEventThread> watcher_;
};

} // namespace platform
