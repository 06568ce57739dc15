#include "Platform/X11/ShmImage.h"

#include "Platform/X11/XConnection.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace platform {

std::unique_ptr<ShmImage> ShmImage::make(XConnection& connection, std::uint32_t width, std::uint32_t height,
                                         std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return nullptr;
    };
    if (width == 0 || height == 0) return fail("the image is empty");
    std::unique_ptr<ShmImage> image(new ShmImage(connection));
    const std::size_t bytes = std::size_t(width) * height * 4;
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return fail("no shared memory segment could be made");
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        ::shmctl(id, IPC_RMID, nullptr);
        return fail("the shared memory segment could not be mapped");
    }
    image->pixels_ = static_cast<std::uint8_t*>(address);
    image->width_ = width;
    image->height_ = height;
    image->segment_ = xcb_generate_id(connection.get());
    const bool attached = connection.check(xcb_shm_attach_checked(connection.get(), image->segment_, std::uint32_t(id), 0));
    // Marked for removal at once: it goes away with the last process that has it mapped, even
    // when this one dies.
    ::shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        image->segment_ = 0;
        return fail("the X server cannot share memory with the host (is it on another machine?)");
    }
    return image;
}

ShmImage::~ShmImage() {
    if (segment_ != 0) {
        xcb_shm_detach(connection_.get(), segment_);
        connection_.flush();
    }
    if (pixels_) ::shmdt(pixels_);
}

bool ShmImage::grab(const RootRect& rect, std::size_t offset) {
    const auto cookie = request(rect, offset);
    return cookie && collect(*cookie, rect);
}

std::optional<xcb_shm_get_image_cookie_t> ShmImage::request(const RootRect& rect, std::size_t offset) {
    const std::size_t capacity = std::size_t(width_) * height_ * 4;
    const std::size_t bytes = std::size_t(rect.width) * rect.height * 4;
    if (rect.width == 0 || rect.height == 0 || rect.width > width_ || offset > capacity || bytes > capacity - offset)
        return std::nullopt;
    return xcb_shm_get_image(connection_.get(), connection_.root(), std::int16_t(rect.x), std::int16_t(rect.y),
                             std::uint16_t(rect.width), std::uint16_t(rect.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                             segment_, std::uint32_t(offset));
}

bool ShmImage::collect(xcb_shm_get_image_cookie_t cookie, const RootRect& rect) {
    if (!connection_.reply<xcb_shm_get_image_reply_t>(cookie)) return false;
    bytesPerRow_ = std::size_t(rect.width) * 4;
    return true;
}

} // namespace platform
