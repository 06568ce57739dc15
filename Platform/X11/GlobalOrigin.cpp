#include "Platform/X11/GlobalOrigin.h"

#include <xcb/randr.h>

namespace platform::x11randr {

Point globalOrigin(XConnection& connection, std::chrono::milliseconds deadline) {
    auto* c = connection.get();
    auto primary = connection.reply<xcb_randr_get_output_primary_reply_t>(
        xcb_randr_get_output_primary(c, connection.root()), deadline);
    if (!primary || primary->output == XCB_NONE) return {};
    auto output = connection.reply<xcb_randr_get_output_info_reply_t>(
        xcb_randr_get_output_info(c, primary->output, XCB_CURRENT_TIME), deadline);
    if (!output || output->crtc == XCB_NONE) return {};
    auto crtc = connection.reply<xcb_randr_get_crtc_info_reply_t>(xcb_randr_get_crtc_info(c, output->crtc, XCB_CURRENT_TIME),
                                                                  deadline);
    if (!crtc) return {};
    return {double(crtc->x), double(crtc->y)};
}

} // namespace platform::x11randr
