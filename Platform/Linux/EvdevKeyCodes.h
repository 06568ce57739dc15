#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The Linux input-event key code (KEY_*, as in linux/input-event-codes.h) of a macOS virtual key
// code; nothing for keys that have none.
std::optional<std::uint16_t> evdevKeyCode(std::uint16_t macKeyCode);

// evdev codes of the modifier keys and the ones text input needs.
namespace evdev {
inline constexpr std::uint16_t leftCtrl = 29;
inline constexpr std::uint16_t leftShift = 42;
inline constexpr std::uint16_t leftAlt = 56;
inline constexpr std::uint16_t capsLock = 58;
inline constexpr std::uint16_t leftMeta = 125;
inline constexpr std::uint16_t keyV = 47;
inline constexpr std::uint16_t buttonLeft = 0x110;
inline constexpr std::uint16_t buttonRight = 0x111;
inline constexpr std::uint16_t buttonMiddle = 0x112;
} // namespace evdev

} // namespace platform
