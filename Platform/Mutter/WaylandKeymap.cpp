#include "Platform/Mutter/WaylandKeymap.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::uint32_t kSeatVersion = 5;
constexpr std::chrono::seconds kReconnectInterval{5};
constexpr std::uint32_t kMaxKeymapBytes = 4 * 1024 * 1024;

void ignoreName(void*, wl_seat*, const char*) {}
void ignoreRemove(void*, wl_registry*, std::uint32_t) {}
void ignoreEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void ignoreLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void ignoreKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ignoreModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ignoreRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

} // namespace

WaylandKeymap::WaylandKeymap() = default;

WaylandKeymap::~WaylandKeymap() { disconnect(); }

bool WaylandKeymap::connect() {
    const auto now = std::chrono::steady_clock::now();
    if (lastAttempt_ != std::chrono::steady_clock::time_point{} && now - lastAttempt_ < kReconnectInterval) return false;
    lastAttempt_ = now;
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return false;
    static const wl_registry_listener listener = {global, ignoreRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
    return true;
}

void WaylandKeymap::disconnect() {
    if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
    keyboard_ = nullptr;
    seat_ = nullptr;
    syncsSent_ = syncsDone_ = 0;
    registry_ = nullptr;
    display_ = nullptr;
}

void WaylandKeymap::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandKeymap*>(data);
    if (self->seat_ != nullptr || std::strcmp(interface, wl_seat_interface.name) != 0) return;
    static const wl_seat_listener listener = {capabilities, ignoreName};
    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, kSeatVersion)));
    wl_seat_add_listener(self->seat_, &listener, self);
}

void WaylandKeymap::capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<WaylandKeymap*>(data);
    const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (keyboard && self->keyboard_ == nullptr) {
        static const wl_keyboard_listener listener = {keymap,           ignoreEnter,     ignoreLeave,
                                                      ignoreKey,        ignoreModifiers, ignoreRepeat};
        self->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(self->keyboard_, &listener, self);
    } else if (!keyboard && self->keyboard_ != nullptr) {
        // The last map stays: the next keyboard of the same seat gets the same one.
        wl_keyboard_release(self->keyboard_);
        self->keyboard_ = nullptr;
    }
}

void WaylandKeymap::keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    auto* self = static_cast<WaylandKeymap*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= kMaxKeymapBytes) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            // The text ends with a NUL inside `size`.
            const auto* text = static_cast<const char*>(mapped);
            self->text_.assign(text, strnlen(text, size));
            ++self->generation_;
            ::munmap(mapped, size);
        }
    }
    ::close(fd);
}

void WaylandKeymap::synced(void* data, wl_callback* callback, std::uint32_t) {
    ++static_cast<WaylandKeymap*>(data)->syncsDone_;
    wl_callback_destroy(callback);
}

bool WaylandKeymap::dispatch(std::chrono::milliseconds wait) {
    if (wl_display_get_error(display_) != 0) return false;
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) return false;
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
    }
    pollfd entry{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&entry, 1, int(std::max<std::int64_t>(0, wait.count()))) > 0) {
        if (wl_display_read_events(display_) < 0) return false;
    } else {
        wl_display_cancel_read(display_);
    }
    return wl_display_dispatch_pending(display_) >= 0;
}

const std::string& WaylandKeymap::current(std::chrono::milliseconds wait) {
    if (display_ == nullptr && !connect()) return text_;
    bool alive = dispatch(std::chrono::milliseconds(0));
    // A wait that found no map is not repeated for a while.
    const auto now = std::chrono::steady_clock::now();
    if (text_.empty() && missedAt_ != std::chrono::steady_clock::time_point{} && now - missedAt_ < kReconnectInterval)
        wait = std::chrono::milliseconds(0);
    // Each round trip lets one step through: the seat, its keyboard (which the seat may get only
    // as a session makes one), the keyboard's map.
    const auto until = now + wait;
    while (alive && text_.empty() && std::chrono::steady_clock::now() < until) {
        static const wl_callback_listener listener = {synced};
        wl_callback_add_listener(wl_display_sync(display_), &listener, this);
        const std::uint64_t awaited = ++syncsSent_;
        const auto done = [&] { return syncsDone_ >= awaited; };
        while (alive && !done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            alive = dispatch(left);
        }
        if (!done()) break;
        // No keyboard yet: its arrival, not another round trip, is what to wait for.
        if (keyboard_ == nullptr && text_.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            alive = dispatch(std::min(left, std::chrono::milliseconds(20)));
        }
    }
    if (text_.empty() && wait.count() > 0) missedAt_ = std::chrono::steady_clock::now();
    if (!alive) disconnect();
    return text_;
}

} // namespace platform
