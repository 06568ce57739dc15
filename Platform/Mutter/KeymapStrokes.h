#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace platform {

// The keystrokes that type a keysym in a keyboard map given as text (what a Wayland compositor
// hands its clients), in evdev codes. The group in use is not known to a client that never has
// the focus, so with several layouts a key counts only when it types the same in every one.
class KeymapStrokes {
public:
    struct Stroke {
        std::uint16_t key = 0;
        // Modifier keys to hold around the key, beyond those already held.
        std::vector<std::uint16_t> modifiers;
    };

    // Modifiers in effect, as event flags name them.
    struct Held {
        bool shift = false, control = false, alternate = false, command = false;
        bool capsLock = false;
    };

    // Nothing when the text is not a keyboard map.
    static std::unique_ptr<KeymapStrokes> compile(const std::string& text);
    ~KeymapStrokes();
    KeymapStrokes(const KeymapStrokes&) = delete;
    KeymapStrokes& operator=(const KeymapStrokes&) = delete;

    // The key and modifiers that type the keysym with `held` in effect; nothing when no key does.
    std::optional<Stroke> find(std::uint32_t keysym, const Held& held) const;
    // The first key that holds Control; nothing when none does.
    std::optional<std::uint16_t> controlKey() const;

private:
    KeymapStrokes() = default;
    std::uint32_t heldMask(const Held& held) const;
    bool types(std::uint32_t keycode, std::uint32_t mask, std::uint32_t locked, std::uint32_t keysym) const;

    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* probe_ = nullptr;
    // For each real modifier bit, the first key that holds it (0: none).
    std::vector<std::uint32_t> modifierKeys_;
};

} // namespace platform
