#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct wl_callback;

namespace platform {

// The keyboard map the compositor hands its Wayland clients, read as one of them (the desktop's
// WAYLAND_DISPLAY). mutter's remote-desktop keyboard types with that map, and its own interface
// does not tell it. Events are read only when asked, from the caller's thread; one caller at a time.
class WaylandKeymap {
public:
    WaylandKeymap();
    ~WaylandKeymap();
    WaylandKeymap(const WaylandKeymap&) = delete;
    WaylandKeymap& operator=(const WaylandKeymap&) = delete;

    // The map's text, after what the compositor has sent so far; while there is none yet (the
    // seat may have no keyboard until a session makes one), waits for it up to `wait`, unless a
    // wait found none a moment ago. Empty when there is no map or no compositor.
    const std::string& current(std::chrono::milliseconds wait);
    // Raised each time another map arrives.
    std::uint64_t generation() const { return generation_; }

private:
    bool connect();
    void disconnect();
    // Reads and handles what has arrived, waiting up to `wait` for more; false once the
    // connection is broken.
    bool dispatch(std::chrono::milliseconds wait);

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    static void capabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
    static void keymap(void* data, wl_keyboard* keyboard, std::uint32_t format, int fd, std::uint32_t size);
    static void synced(void* data, wl_callback* callback, std::uint32_t serial);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    std::string text_;
    std::uint64_t generation_ = 0;
    std::uint64_t syncsSent_ = 0;
    std::uint64_t syncsDone_ = 0;
    std::chrono::steady_clock::time_point lastAttempt_{};
    std::chrono::steady_clock::time_point missedAt_{};
};

} // namespace platform
