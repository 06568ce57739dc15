#pragma once

#include <cstdint>
#include <optional>

namespace platform::MacKeyCodes {

// The Linux input (evdev) code of the key a Mac virtual key code names; its X keycode is the
// evdev code plus 8. Keys a Mac keyboard has and a PC lacks map to the PC key a device sends for
// them (F13-F15 to print screen, scroll lock and pause; help to insert; keypad clear to num lock).
// Nothing for a code with no such key (fn has none below 248).
std::optional<std::uint16_t> evdev(std::uint16_t macKeyCode);

// The Mac virtual key code of an evdev key; nothing when no Mac key names it.
std::optional<std::uint16_t> macKeyCode(std::uint16_t evdevCode);

inline constexpr std::uint16_t xKeycodeOffset = 8;

} // namespace platform::MacKeyCodes

// evdev codes of the modifier keys, the key text input needs, and the pointer buttons.
namespace platform::evdev {
inline constexpr std::uint16_t leftCtrl = 29;
inline constexpr std::uint16_t leftShift = 42;
inline constexpr std::uint16_t leftAlt = 56;
inline constexpr std::uint16_t capsLock = 58;
inline constexpr std::uint16_t leftMeta = 125;
inline constexpr std::uint16_t keyV = 47;
inline constexpr std::uint16_t enter = 28;
inline constexpr std::uint16_t tab = 15;
inline constexpr std::uint16_t buttonLeft = 0x110;
inline constexpr std::uint16_t buttonRight = 0x111;
inline constexpr std::uint16_t buttonMiddle = 0x112;
} // namespace platform::evdev
