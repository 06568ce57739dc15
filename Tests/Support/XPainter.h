#pragma once

#include "Platform/X11/XConnection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Known content on an X screen, for checking what capture saw: windows that the window manager
// leaves alone (override-redirect) filled with a solid colour or an image, moved and removed at
// will. Each call waits until the server has done it.
class XPainter {
public:
    // Nothing when the display cannot be reached.
    static std::unique_ptr<XPainter> open(const std::string& display);
    ~XPainter();

    // A mapped window at (x, y) in root coordinates, filled with 0xRRGGBB.
    xcb_window_t fill(int x, int y, int width, int height, std::uint32_t rgb);
    // An image, 0xRRGGBB pixels row after row, drawn into a new window at (x, y).
    xcb_window_t image(int x, int y, int width, int height, const std::vector<std::uint32_t>& rgb);
    void move(xcb_window_t window, int x, int y);
    void recolour(xcb_window_t window, std::uint32_t rgb);
    void remove(xcb_window_t window);
    // Waits for every request so far to be done.
    void sync();

    platform::XConnection& connection() { return *connection_; }

private:
    explicit XPainter(std::shared_ptr<platform::XConnection> connection) : connection_(std::move(connection)) {}
    xcb_window_t window(int x, int y, int width, int height, std::uint32_t rgb);

    std::shared_ptr<platform::XConnection> connection_;
    std::vector<xcb_window_t> windows_;
};

// A test picture with edges, gradients and text-sized detail: 0xRRGGBB.
std::vector<std::uint32_t> testImage(int width, int height);

} // namespace testsupport
