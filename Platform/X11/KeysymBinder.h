#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace platform {

class XConnection;

// Types keysyms the keyboard map lacks: each is bound to a spare key (one with no groups) for as
// long as it is in use, then the key is emptied again after a quiet spell. A key is not bound to
// another keysym soon after a keystroke: a client reads the new map only when it gets to the
// notification, and must still see the keysym the keystroke meant.
class KeysymBinder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t poolSize = 24;
    static constexpr std::chrono::milliseconds reuseAfter{250};
    // Long enough that a client far behind on a loaded machine still reads the keysym it was sent.
    static constexpr std::chrono::milliseconds releaseAfter{10000};

    KeysymBinder(XConnection& connection, std::vector<xcb_keycode_t> spare);
    ~KeysymBinder();
    KeysymBinder(const KeysymBinder&) = delete;
    KeysymBinder& operator=(const KeysymBinder&) = delete;

    // The spare key bound to the keysym, binding it when it is not (waiting first when every key
    // was used just now); nothing without spare keys.
    std::optional<xcb_keycode_t> bind(std::uint32_t keysym, Clock::time_point now);
    // Empties the keys that have been quiet for `releaseAfter`; all of them with `everything`.
    void release(Clock::time_point now, bool everything = false);
    bool bound() const;
    const std::unordered_set<xcb_keycode_t>& keycodes() const { return keycodes_; }
    // Whether a map change of keys [first, first + count) touched only this pool.
    bool covers(xcb_keycode_t first, std::uint32_t count) const;

private:
    struct Slot {
        xcb_keycode_t keycode;
        std::uint32_t keysym = 0;
        Clock::time_point used{};
    };
    void write(xcb_keycode_t keycode, std::uint32_t keysym);

    XConnection& connection_;
    std::vector<Slot> slots_;
    std::unordered_set<xcb_keycode_t> keycodes_;
};

} // namespace platform
