#include "Platform/X11/RandrWatcher.h"

#include "Platform/X11/RandrLayout.h"
#include "Platform/X11/XConnection.h"

#include <xcb/randr.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {
// A change arrives as several notifications within a few milliseconds; they are told as one.
constexpr int kBurstMilliseconds = 30;
// Monitors come and go without a notification: they are compared this often.
constexpr int kMonitorCheckMilliseconds = 1000;

// The monitors' names, rectangles and outputs, to compare.
std::vector<std::int64_t> monitorsOf(XConnection& connection) {
    std::vector<std::int64_t> list;
    auto reply = connection.reply<xcb_randr_get_monitors_reply_t>(
        xcb_randr_get_monitors(connection.get(), connection.root(), 1));
    if (!reply) return list;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        list.insert(list.end(), {it.data->name, it.data->x, it.data->y, it.data->width, it.data->height, it.data->nOutput});
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(it.data);
        list.insert(list.end(), outputs, outputs + it.data->nOutput);
    }
    return list;
}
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
    std::vector<std::int64_t> monitors = monitorsOf(*connection_);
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
        const int got = ::poll(ready, 2, pending ? kBurstMilliseconds : kMonitorCheckMilliseconds);
        if (got != 0 || stopping_) continue;
        auto now = monitorsOf(*connection_);
        if (now != monitors) {
            monitors = std::move(now);
            pending = true;
        }
        if (pending) {
            pending = false;
            if (changed_) changed_();
        }
    }
}

} // namespace platform
