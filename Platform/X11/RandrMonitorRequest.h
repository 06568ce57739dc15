#pragma once

#include <xcb/randr.h>

namespace platform::x11randr {

// RRSetMonitor for a monitor without outputs, checked. Debian 12's libxcb 1.15 sends a wrong
// request length from xcb_randr_set_monitor, and the server closes the connection for it.
xcb_void_cookie_t setMonitor(xcb_connection_t* connection, xcb_window_t root, const xcb_randr_monitor_info_t& monitor);

} // namespace platform::x11randr
