#include "LyntKit/VNC/RFBKeysym.h"

#include "LyntKit/Common/HIDUsage.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace lynt::RFBKeysym {

const std::array<Printable, 22>& printable() {
    static constexpr std::array<Printable, 22> table{{
        {30, '1', '!'}, {31, '2', '@'}, {32, '3', '#'}, {33, '4', '$'}, {34, '5', '%'}, {35, '6', '^'},
        {36, '7', '&'}, {37, '8', '*'}, {38, '9', '('}, {39, '0', ')'}, {45, '-', '_'}, {46, '=', '+'},
        {47, '[', '{'}, {48, ']', '}'}, {49, '\\', '|'}, {50, '\\', '|'}, {51, ';', ':'}, {52, '\'', '"'},
        {53, '`', '~'}, {54, ',', '<'}, {55, '.', '>'}, {56, '/', '?'},
    }};
    return table;
}

const std::array<Special, 40>& special() {
    namespace U = HIDUsage;
    static constexpr std::array<Special, 40> table{{
        {U::returnKey, 0xFF0D}, {U::escape, 0xFF1B}, {U::deleteBackward, 0xFF08}, {U::tab, 0xFF09},
        {U::capsLock, 0xFFE5}, {70, 0xFF61}, {71, 0xFF14}, {72, 0xFF13}, {73, 0xFF6A},
        {74, 0xFF50}, {75, 0xFF55}, {U::deleteForward, 0xFFFF}, {77, 0xFF57}, {78, 0xFF56},
        {U::rightArrow, 0xFF53}, {U::leftArrow, 0xFF51}, {U::downArrow, 0xFF54}, {U::upArrow, 0xFF52},
        {83, 0xFF0B}, {84, 0xFFAF}, {85, 0xFFAA}, {86, 0xFFAD}, {87, 0xFFAB}, {88, 0xFF8D},
        {98, 0xFFB0}, {99, 0xFFAE}, {100, 0x00A7}, {101, 0xFF67}, {103, 0xFFBD},
        {127, 0x1008FF12}, {128, 0x1008FF13}, {129, 0x1008FF11},
        {U::leftControl, 0xFFE3}, {U::leftShift, 0xFFE1}, {U::leftOption, 0xFFE9}, {U::leftCommand, 0xFFEB},
        {U::rightControl, 0xFFE4}, {U::rightShift, 0xFFE2}, {U::rightOption, 0xFFEA}, {U::rightCommand, 0xFFEC},
    }};
    return table;
}

std::optional<std::uint32_t> keysym(std::uint16_t usage, bool shift) {
    // Letters run in step in both codes: usage 4 is 'a' (0x61) or, with shift, 'A' (0x41), and 29
    // is 'z' or 'Z'.
    if (usage >= 4 && usage <= 29) return std::uint32_t((shift ? 0x41 : 0x61) + (usage - 4));
    if (usage == HIDUsage::space) return 0x20;
    if (usage >= 58 && usage <= 69) return std::uint32_t(0xFFBE + (usage - 58));
    // Keypad 1 to 9. Keypad 0 is usage 98, after 9, but its keysym comes before that of 1, so it
    // sits in the special table.
    if (usage >= 89 && usage <= 97) return std::uint32_t(0xFFB1 + (usage - 89));
    // Carries on from the function keys above: usage 69 gives 0xFFC9 and 104 gives 0xFFCA.
    if (usage >= 104 && usage <= 115) return std::uint32_t(0xFFCA + (usage - 104));
    const auto& keys = printable();
    if (const auto found = std::find_if(keys.begin(), keys.end(), [&](const Printable& p) { return p.usage == usage; });
        found != keys.end()) {
        return std::uint32_t(std::uint8_t(shift ? found->shifted : found->plain));
    }
    const auto& others = special();
    if (const auto found = std::find_if(others.begin(), others.end(), [&](const Special& s) { return s.usage == usage; });
        found != others.end()) {
        return found->keysym;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> keysym(std::string_view character) {
    if (character == "\n" || character == "\r" || character == "\r\n") return returnKey;
    if (character == "\t") return tab;
    if (character.empty()) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(character.data());
    // A UTF-8 scalar takes at most 4 bytes, so 8 are enough to decode one, and the cap keeps the
    // size within int32. Longer input still fails the comparison with the full size below.
    const auto length = std::int32_t(std::min<std::size_t>(character.size(), 8));
    std::int32_t index = 0;
    UChar32 scalar = 0;
    U8_NEXT(bytes, index, length, scalar);
    // More than one scalar, or bytes that are not UTF-8.
    if (scalar < 0 || std::size_t(index) != character.size()) return std::nullopt;
    const auto v = std::uint32_t(scalar);
    // Printable Latin-1 characters are their own keysyms: é (U+00E9) gives 0xE9.
    if ((v >= 32 && v <= 126) || (v >= 160 && v <= 255)) return v;
    if (v < 256) return std::nullopt;
    // Other Unicode characters are offset by 0x01000000: € (U+20AC) gives 0x010020AC.
    return 0x01000000 + v;
}

} // namespace lynt::RFBKeysym
