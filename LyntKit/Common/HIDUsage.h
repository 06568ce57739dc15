#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// USB HID keyboard-page usages that the product's own code names.
namespace lynt::HIDUsage {

inline constexpr std::uint16_t returnKey = 40;
inline constexpr std::uint16_t escape = 41;
inline constexpr std::uint16_t deleteBackward = 42;
inline constexpr std::uint16_t tab = 43;
inline constexpr std::uint16_t space = 44;
inline constexpr std::uint16_t capsLock = 57;
inline constexpr std::uint16_t deleteForward = 76;
inline constexpr std::uint16_t rightArrow = 79;
inline constexpr std::uint16_t leftArrow = 80;
inline constexpr std::uint16_t downArrow = 81;
inline constexpr std::uint16_t upArrow = 82;
inline constexpr std::uint16_t leftControl = 224;
inline constexpr std::uint16_t leftShift = 225;
inline constexpr std::uint16_t leftOption = 226;
inline constexpr std::uint16_t leftCommand = 227;
inline constexpr std::uint16_t rightControl = 228;
inline constexpr std::uint16_t rightShift = 229;
inline constexpr std::uint16_t rightOption = 230;
inline constexpr std::uint16_t rightCommand = 231;

// The letter key of a character (one grapheme cluster, UTF-8): the character is lower-cased,
// and when the first character of the result is an ASCII letter its key is a 4 ... z 29.
std::optional<std::uint16_t> letter(std::string_view character);

} // namespace lynt::HIDUsage
