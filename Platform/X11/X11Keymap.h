#pragma once

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

class XConnection;

// The server's live keyboard map as XKB describes it, read through xkbcommon, for finding the key
// and modifiers that type a keysym in the layout in use. Not thread-safe: its owner serialises.
class X11Keymap {
public:
    // Real modifier bits, in the core protocol's order.
    static constexpr std::uint8_t shiftMask = 1u << 0;
    static constexpr std::uint8_t lockMask = 1u << 1;
    static constexpr std::uint8_t controlMask = 1u << 2;

    struct Stroke {
        xcb_keycode_t keycode = 0;
        // Real modifiers to hold down for the keystroke, beyond those already in effect.
        std::uint8_t modifiers = 0;
    };

    // The keyboard's modifier and group state, as the server has it now.
    struct State {
        std::uint8_t baseMods = 0, latchedMods = 0, lockedMods = 0;
        std::int16_t baseGroup = 0, latchedGroup = 0, lockedGroup = 0;
        std::uint8_t effectiveMods() const { return std::uint8_t(baseMods | latchedMods | lockedMods); }
    };

    // Sets up XKB on the connection; `error` says why when the server lacks it.
    static std::unique_ptr<X11Keymap> open(XConnection& connection, std::string& error);
    ~X11Keymap();
    X11Keymap(const X11Keymap&) = delete;
    X11Keymap& operator=(const X11Keymap&) = delete;

    // The extension's first event code, to tell its notifications apart.
    std::uint8_t firstEvent() const { return firstEvent_; }
    // Marks the map as changed; it is read again before the next look-up.
    void invalidate() { stale_ = true; }

    State state();
    // The key that types the keysym in the group in use with the state's modifiers plus the
    // returned ones; keys in `excluded` are never chosen. Nothing when no key of the map types it.
    std::optional<Stroke> find(xkb_keysym_t keysym, const State& state,
                               const std::unordered_set<xcb_keycode_t>& excluded);
    // A key that sets the real modifier bit (the first of the modifier mapping's).
    std::optional<xcb_keycode_t> modifierKey(std::uint8_t realModifierBit);
    // Keys with no symbols in any group: free for a keysym of the host's own for a moment.
    std::vector<xcb_keycode_t> spareKeycodes();

private:
    X11Keymap(XConnection& connection, std::int32_t device, std::uint8_t firstEvent);
    bool refresh();

    struct Place {
        xcb_keycode_t keycode;
        xkb_layout_index_t layout;
        xkb_level_index_t level;
    };

    XConnection& connection_;
    std::int32_t device_;
    std::uint8_t firstEvent_;
    bool stale_ = true;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* probe_ = nullptr;
    std::unordered_map<xkb_keysym_t, std::vector<Place>> places_;
    std::vector<std::vector<xcb_keycode_t>> modifierKeys_;
};

} // namespace platform
