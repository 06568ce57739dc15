#pragma once

#include "Platform/X11/RandrLayout.h"

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class XConnection;

// A MIT-SHM segment shared with the X server, into which a rectangle of the root is grabbed
// without a copy through the socket. Pixels are 32 bits, B, G, R, X in memory.
class ShmImage {
public:
    // Nothing, with the reason, when the server cannot share memory with this process.
    static std::unique_ptr<ShmImage> make(XConnection& connection, std::uint32_t width, std::uint32_t height,
                                          std::string* error = nullptr);
    ~ShmImage();
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    // Grabs the rectangle of the root into the image from `offset` bytes on; false when it does
    // not fit, the server refused (the rectangle left the root) or did not answer. A band of
    // full-width rows at offset row x bytesPerRow lands where it is in the whole image.
    bool grab(const RootRect& rect, std::size_t offset = 0);
    // The same in two halves, so that other requests can go out with the grab and their replies
    // be read in the same wait: nothing when the rectangle does not fit.
    std::optional<xcb_shm_get_image_cookie_t> request(const RootRect& rect, std::size_t offset = 0);
    bool collect(xcb_shm_get_image_cookie_t cookie, const RootRect& rect);

    std::uint8_t* pixels() { return pixels_; }
    const std::uint8_t* pixels() const { return pixels_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // Of the last grab: rows are as wide as it was.
    std::size_t bytesPerRow() const { return bytesPerRow_; }

private:
    ShmImage(XConnection& connection) : connection_(connection) {}

    XConnection& connection_;
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t* pixels_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::size_t bytesPerRow_ = 0;
};

} // namespace platform
