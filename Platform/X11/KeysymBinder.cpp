#include "Platform/X11/KeysymBinder.h"

#include "Platform/X11/XConnection.h"

#include <algorithm>
#include <thread>

namespace platform {

KeysymBinder::KeysymBinder(XConnection& connection, std::vector<xcb_keycode_t> spare) : connection_(connection) {
    if (spare.size() > poolSize) spare.resize(poolSize);
    for (auto keycode : spare) {
        slots_.push_back({keycode});
        keycodes_.insert(keycode);
    }
}

KeysymBinder::~KeysymBinder() {
    release(Clock::now(), true);
    connection_.flush();
}

void KeysymBinder::write(xcb_keycode_t keycode, std::uint32_t keysym) {
    // The same keysym in both columns: with one, the server would make a letter's group lower and
    // upper case, and an unshifted Š would type š.
    const std::uint32_t both[2] = {keysym, keysym};
    xcb_change_keyboard_mapping(connection_.get(), 1, keycode, 2, both);
}

std::optional<xcb_keycode_t> KeysymBinder::bind(std::uint32_t keysym, Clock::time_point now) {
    if (slots_.empty()) return std::nullopt;
    for (auto& slot : slots_) {
        if (slot.keysym == keysym) {
            slot.used = now;
            return slot.keycode;
        }
    }
    // An empty key first, else the one quiet for longest.
    auto slot = std::min_element(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
        if ((a.keysym == 0) != (b.keysym == 0)) return a.keysym == 0;
        return a.used < b.used;
    });
    if (slot->keysym != 0 && now - slot->used < reuseAfter) {
        std::this_thread::sleep_for(reuseAfter - (now - slot->used));
        now = Clock::now();
    }
    slot->keysym = keysym;
    slot->used = now;
    write(slot->keycode, keysym);
    return slot->keycode;
}

void KeysymBinder::release(Clock::time_point now, bool everything) {
    for (auto& slot : slots_) {
        if (slot.keysym == 0 || (!everything && now - slot.used < releaseAfter)) continue;
        slot.keysym = 0;
        write(slot.keycode, 0);
    }
}

bool KeysymBinder::bound() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.keysym != 0; });
}

bool KeysymBinder::covers(xcb_keycode_t first, std::uint32_t count) const {
    if (count == 0) return true;
    for (std::uint32_t k = first; k < first + count; ++k)
        if (!keycodes_.count(xcb_keycode_t(k))) return false;
    return true;
}

} // namespace platform
