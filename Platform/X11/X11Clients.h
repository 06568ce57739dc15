#pragma once

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/X11/XConnection.h"

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What one managed client window says of itself and what the window manager says of it.
struct ClientFacts {
    xcb_window_t window = 0;
    Pid pid = 0;
    bool hidden = false;
    bool fullScreen = false;
    bool above = false;
    bool skipTaskbar = false;
    bool normal = false;
    bool dialog = false;
    bool dock = false;
    bool desktop = false;
    bool utility = false;
    // On the current desktop (or on all of them).
    bool onCurrentDesktop = true;
    std::string wmClass;
    std::string wmInstance;
};

// The managed clients of an X screen, as the window manager publishes them (EWMH) and as the
// clients describe themselves (ICCCM), with the requests a pager may make of them. Geometry is in
// global coordinates: root coordinates less the primary output's origin, as the displays give them.
// Every reply is waited for with a deadline.
class X11Clients {
public:
    using Deadline = std::chrono::milliseconds;

    explicit X11Clients(std::shared_ptr<XConnection> connection);

    XConnection& connection() { return *connection_; }

    // In the order the window manager mapped them.
    std::vector<xcb_window_t> clientList(Deadline deadline = XConnection::kReplyDeadline);
    // Front to back.
    std::vector<xcb_window_t> stacking(Deadline deadline = XConnection::kReplyDeadline);
    xcb_window_t activeWindow(Deadline deadline = XConnection::kReplyDeadline);

    // 0 when neither the client nor the server knows the process.
    Pid pidOf(xcb_window_t window, Deadline deadline = XConnection::kReplyDeadline);
    // Many windows at once, their requests sent together.
    std::vector<ClientFacts> facts(const std::vector<xcb_window_t>& windows,
                                   Deadline deadline = XConnection::kReplyDeadline);
    // The frame: the client's geometry plus the decoration the window manager puts around it.
    std::optional<Rect> frame(xcb_window_t window, Deadline deadline = XConnection::kReplyDeadline);
    // The same, with the global origin already known (for many windows at once).
    std::optional<Rect> frame(xcb_window_t window, Point origin, Deadline deadline = XConnection::kReplyDeadline);
    std::optional<std::string> title(xcb_window_t window, Deadline deadline = XConnection::kReplyDeadline);
    // The largest icon the client offers, as straight RGBA.
    std::optional<IconImage> largestIcon(xcb_window_t window, Deadline deadline = XConnection::kReplyDeadline);
    // The root position of global (0, 0).
    Point globalOrigin(Deadline deadline = XConnection::kReplyDeadline);

    // Requests to the window manager, as a pager makes them; false when they could not be sent.
    bool activate(xcb_window_t window);
    // Moves and sizes the frame; a missing value stays as it is.
    bool moveResizeFrame(xcb_window_t window, std::optional<Point> origin, std::optional<Size> size,
                         Deadline deadline = XConnection::kReplyDeadline);
    bool setFullScreen(xcb_window_t window, bool on);
    bool iconify(xcb_window_t window);

    // Forgets what is cached of windows not in `alive`.
    void forgetOthers(const std::vector<xcb_window_t>& alive);

private:
    std::vector<xcb_window_t> windowList(const char* property, Deadline deadline);
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                         std::uint32_t maxLength, Deadline deadline);
    bool sendToRoot(xcb_window_t window, const char* type, std::array<std::uint32_t, 5> data);
    Pid serverPid(xcb_window_t window, Deadline deadline);

    std::shared_ptr<XConnection> connection_;
    bool hasResource_ = false;
    bool hasRandr_ = false;
    std::mutex lock_;
    std::map<xcb_window_t, Pid> pids_;
};

} // namespace platform
