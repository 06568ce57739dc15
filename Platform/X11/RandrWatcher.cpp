#include "Platform/X11/RandrWatcher.h"

#include "Platform/X11/RandrLayout.h"
#include "Platform/X11/XConnection.h"

#include <xcb/randr.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {
// A change arrives as several notifications within a few milliseconds; they are told as one.
constexpr int kBurstMilliseconds = 30;
} // namespace

std::unique_ptr<RandrWatcher> RandrWatcher::start(const std::string& display, std::function<void()> changed,
                                                  std::function<void()> lost, std::string* error) {
    auto connection = XConnection::open(display, error);
    if (!connection) return nullptr;
    if (!x11randr::prepare(*connection)) {
        if (error) *error = "the X server has no RandR 1.2";
        return nullptr;
    }
    const std::uint16_t mask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
    if (!connection->check(xcb_randr_select_input_checked(connection->get(), connection->root(), mask))) {
        if (error) *error = "the X server refused RandR notifications";
        return nullptr;
    }
    return std::unique_ptr<RandrWatcher>(new RandrWatcher(std::move(connection), std::move(changed), std::move(lost)));
}

RandrWatcher::RandrWatcher(std::shared_ptr<XConnection> connection, std::function<void()> changed,
                           std::function<void()> lost)
    : connection_(std::move(connection)), changed_(std::move(changed)), lost_(std::move(lost)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
}

RandrWatcher::~RandrWatcher() {
    stopping_ = true;
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) ::close(wake_);
}

void RandrWatcher::run() {
    xcb_connection_t* c = connection_->get();
    const std::uint8_t base = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    bool pending = false;
    while (!stopping_) {
        bool any = false;
        while (auto* event = xcb_poll_for_event(c)) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == base + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == base + XCB_RANDR_NOTIFY) any = true;
            std::free(event);
        }
        if (connection_->broken()) {
            if (lost_) lost_();
            return;
        }
        if (any) pending = true;
        // With a change pending, wait only for the rest of its burst.
        pollfd ready[2] = {{connection_->fileDescriptor(), POLLIN, 0}, {wake_, POLLIN, 0}};
        const int got = ::poll(ready, 2, pending ? kBurstMilliseconds : -1);
        if (got == 0 && pending) {
            pending = false;
            if (changed_) changed_();
        }
    }
}

} // namespace platform
