#pragma once

#include <xcb/randr.h>

#include <cstdint>
#include <vector>

namespace platform::x11randr {

// RRSetMonitor, checked, over the given outputs (none: an area of the framebuffer nothing scans
// out). Debian 12's libxcb 1.15 sends a wrong request length from xcb_randr_set_monitor, and the
// server closes the connection for it.
xcb_void_cookie_t setMonitor(xcb_connection_t* connection, xcb_window_t root, const xcb_randr_monitor_info_t& monitor,
                             const std::vector<xcb_randr_output_t>& outputs = {});

} // namespace platform::x11randr
