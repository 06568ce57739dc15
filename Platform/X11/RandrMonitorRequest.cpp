#include "Platform/X11/RandrMonitorRequest.h"

#include <xcb/xcbext.h>

#include <sys/uio.h>

namespace platform::x11randr {

xcb_void_cookie_t setMonitor(xcb_connection_t* connection, xcb_window_t root, const xcb_randr_monitor_info_t& monitor,
                             const std::vector<xcb_randr_output_t>& outputs) {
    static const xcb_protocol_request_t request = {3, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_randr_set_monitor_request_t header{};
    header.window = root;
    // The monitor's fixed part: name, primary, automatic, output count, rectangle, millimetres.
    xcb_randr_monitor_info_t info = monitor;
    info.nOutput = std::uint16_t(outputs.size());
    static_assert(sizeof info == 24);
    iovec parts[5];
    parts[2].iov_base = &header;
    parts[2].iov_len = sizeof header;
    parts[3].iov_base = &info;
    parts[3].iov_len = sizeof info;
    parts[4].iov_base = const_cast<xcb_randr_output_t*>(outputs.data());
    parts[4].iov_len = outputs.size() * sizeof(xcb_randr_output_t);
    return {xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &request)};
}

} // namespace platform::x11randr
