#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// X keysyms (the key codes RFB speaks) for USB HID keyboard usages and typed characters.
namespace lynt::RFBKeysym {

inline constexpr std::uint32_t returnKey = 0xFF0D;
inline constexpr std::uint32_t tab = 0xFF09;
inline constexpr std::uint32_t shiftLeft = 0xFFE1;
inline constexpr std::uint32_t controlLeft = 0xFFE3;
inline constexpr std::uint32_t optionLeft = 0xFFE9;
inline constexpr std::uint32_t commandLeft = 0xFFEB;

// A key that types one ASCII character, another with shift (US layout).
struct Printable {
    std::uint16_t usage = 0;
    char plain = 0;
    char shifted = 0;
};

// A key whose keysym does not depend on shift.
struct Special {
    std::uint16_t usage = 0;
    std::uint32_t keysym = 0;
};

const std::array<Printable, 22>& printable();
const std::array<Special, 40>& special();

// The keysym a key sends, with or without shift; none for a usage RFB has no key for.
std::optional<std::uint32_t> keysym(std::uint16_t usage, bool shift);

// The keysym that types a character (one grapheme cluster, UTF-8): line breaks are Return,
// a character of several scalars or a control character has none.
std::optional<std::uint32_t> keysym(std::string_view character);

} // namespace lynt::RFBKeysym
