#pragma once

#include "Platform/Desktop/Overlays.h"
#include "Platform/X11/XConnection.h"
#include "Platform/X11/XEventThread.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform {

// Overlay windows on X: one override-redirect window (no frame, not managed, not in any task
// list) at the overlay's rectangle, its picture drawn by the installed overlay renderer and kept
// by the server as the window's background, raised again whenever another window covers it.
class X11Overlays : public Overlays {
public:
    // `connection` is the overlays' own.
    explicit X11Overlays(std::shared_ptr<XConnection> connection);
    ~X11Overlays() override;

    std::int32_t shieldingWindowLevel() override { return 2147483628; }
    OverlayID show(const OverlayWindow& window) override;
    void orderOut(OverlayID overlay) override;
    // The monitor that holds the window's centre: its output, or its name for a monitor without
    // outputs, or the root where RandR lists no output at all.
    std::optional<DisplayID> screenOf(OverlayID overlay) override;

    // The X window of an overlay (0 when it is not shown), for tests.
    xcb_window_t windowOf(OverlayID overlay);

private:
    void paint(xcb_window_t window, const OverlayWindow& description, std::uint16_t width, std::uint16_t height);
    void raiseCovered(xcb_window_t window);

    std::shared_ptr<XConnection> connection_;
    bool hasRandr_ = false;
    std::mutex lock_;
    OverlayID next_ = 1;
    struct Shown {
        xcb_window_t window;
        Rect rootFrame;
    };
    std::map<OverlayID, Shown> shown_;
    std::unique_ptr<XEventThread> watcher_;
};

} // namespace platform
