#include "Tests/Support/XPainter.h"

#include <algorithm>

namespace testsupport {

std::unique_ptr<XPainter> XPainter::open(const std::string& display) {
    auto connection = platform::XConnection::open(display);
    if (!connection) return nullptr;
    return std::unique_ptr<XPainter>(new XPainter(std::move(connection)));
}

XPainter::~XPainter() {
    for (auto window : windows_) xcb_destroy_window(connection_->get(), window);
    connection_->flush();
}

xcb_window_t XPainter::window(int x, int y, int width, int height, std::uint32_t rgb) {
    xcb_connection_t* c = connection_->get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection_->root(), std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      connection_->screen().root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    windows_.push_back(window);
    return window;
}

xcb_window_t XPainter::fill(int x, int y, int width, int height, std::uint32_t rgb) {
    const xcb_window_t w = window(x, y, width, height, rgb);
    sync();
    return w;
}

xcb_window_t XPainter::image(int x, int y, int width, int height, const std::vector<std::uint32_t>& rgb) {
    xcb_connection_t* c = connection_->get();
    // The image is the window's background, so the server itself repaints it whenever the window
    // is exposed (a framebuffer resize loses what was drawn).
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, connection_->screen().root_depth, pixmap, connection_->root(), std::uint16_t(width),
                      std::uint16_t(height));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // In bands, below the server's request size.
    const int rows = std::max(1, int(65536 / std::max(width, 1)));
    for (int top = 0; top < height; top += rows) {
        const int count = std::min(rows, height - top);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(width), std::uint16_t(count), 0,
                      std::int16_t(top), 0, connection_->screen().root_depth, std::uint32_t(width * count * 4),
                      reinterpret_cast<const std::uint8_t*>(rgb.data() + std::size_t(top) * std::size_t(width)));
    }
    xcb_free_gc(c, gc);
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {pixmap, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, connection_->root(), std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      connection_->screen().root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_free_pixmap(c, pixmap); // the window keeps it
    xcb_map_window(c, w);
    windows_.push_back(w);
    sync();
    return w;
}

void XPainter::move(xcb_window_t window, int x, int y) {
    const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y)};
    xcb_configure_window(connection_->get(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    sync();
}

void XPainter::recolour(xcb_window_t window, std::uint32_t rgb) {
    xcb_change_window_attributes(connection_->get(), window, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(connection_->get(), 0, window, 0, 0, 0, 0);
    sync();
}

void XPainter::remove(xcb_window_t window) {
    xcb_destroy_window(connection_->get(), window);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    sync();
}

void XPainter::sync() {
    connection_->reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_->get()));
}

std::vector<std::uint32_t> testImage(int width, int height) {
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t r = std::uint32_t(x * 255 / std::max(width - 1, 1));
            std::uint32_t g = std::uint32_t(y * 255 / std::max(height - 1, 1));
            std::uint32_t b = ((x / 32 + y / 32) % 2) ? 220 : 40; // a checkerboard of 32-pixel squares
            pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = r << 16 | g << 8 | b;
        }
    return pixels;
}

} // namespace testsupport
