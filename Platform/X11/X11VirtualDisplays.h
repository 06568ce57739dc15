#pragma once

#include "Platform/Desktop/VirtualDisplays.h"
#include "Platform/X11/XConnection.h"
#include "Platform/X11/XEventThread.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

class Queue;

// Virtual displays as RandR 1.5 monitors without outputs: the framebuffer grows and a monitor is
// added at the right of the desktop, an area the server draws but nothing scans out. Removing
// one deletes the monitor and shrinks the framebuffer back. A display the desktop drops on its
// own (a display daemon re-laying the screens) is terminated: its handler runs on the main queue.
// X has no per-monitor scale, so a display is as many pixels as points and offers no HiDPI mode.
class X11VirtualDisplays : public VirtualDisplayService {
public:
    // What the server cannot tell of a monitor without outputs, for whoever lists displays.
    struct MonitorIdentity {
        std::uint32_t vendor = 0;
        std::uint32_t model = 0;
        double refreshRate = 0;
        friend bool operator==(const MonitorIdentity&, const MonitorIdentity&) = default;
    };
    // Told a monitor's identity when it is made or its mode changes, and nothing when it goes.
    using IdentityListener = std::function<void(DisplayID, std::optional<MonitorIdentity>)>;

    static constexpr std::uint32_t defaultWidth = 1024, defaultHeight = 768;

    // `connection` is the service's own (requests wait on the server's answers).
    X11VirtualDisplays(std::shared_ptr<XConnection> connection, std::shared_ptr<Queue> mainQueue);
    ~X11VirtualDisplays() override;

    bool isSupported() override { return supported_; }
    bool hasPerDisplayHiDPI() override { return false; }
    std::shared_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override;

    void setIdentityListener(IdentityListener listener);

    struct Registry;

private:
    std::shared_ptr<XConnection> connection_;
    bool supported_ = false;
    std::shared_ptr<Registry> registry_;
    std::unique_ptr<XEventThread> watcher_;
};

} // namespace platform
