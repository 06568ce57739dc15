#pragma once

#include "Platform/X11/XConnection.h"

#include <cstdint>

namespace testsupport {

// The X root's pixel at x, y as 0xRRGGBB (what is on the screen there); 0xFFFFFFFF when the
// server does not answer.
inline std::uint32_t rootPixel(platform::XConnection& connection, int x, int y) {
    auto image = connection.reply<xcb_get_image_reply_t>(xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                                       connection.root(), std::int16_t(x),
                                                                       std::int16_t(y), 1, 1, ~0u));
    if (!image || xcb_get_image_data_length(image.get()) < 4) return 0xFFFFFFFF;
    const auto* data = xcb_get_image_data(image.get());
    return std::uint32_t(data[2]) << 16 | std::uint32_t(data[1]) << 8 | data[0];
}

} // namespace testsupport
