#pragma once

#include "LyntKit/Wire/InputTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// From USB HID keyboard usages to macOS virtual key codes and modifiers, and from typed
// characters to the keys that type them on a US layout.
namespace lynt::HIDKeyMap {

struct KeyStroke {
    std::uint16_t usage = 0;
    bool shift = false;

    friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

struct Shortcut {
    std::uint16_t usage = 0;
    Modifiers modifiers;

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

using UsagePair = std::pair<std::uint16_t, std::uint16_t>;

// Every mapped (HID usage, macOS key code) pair.
const std::array<UsagePair, 123>& table();

// F1 to F20, help, home, page up, forward delete, end and page down.
const std::unordered_set<std::uint16_t>& functionFlagKeyCodes();
const std::unordered_set<std::uint16_t>& arrowKeyCodes();

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Characters other than letters and digits that a key types, with whether it needs shift.
const std::unordered_map<std::string, KeyStroke, StringHash, std::equal_to<>>& symbols();

std::optional<std::uint16_t> macKeyCode(std::uint16_t usage);

// The modifier a modifier key stands for (caps lock included).
std::optional<Modifiers> modifier(std::uint16_t usage);

// The key that types a character (one grapheme cluster, UTF-8). CR, and CR LF, type nothing:
// a line break is LF.
std::optional<KeyStroke> usage(std::string_view character);

// A keyboard shortcut: the held modifiers, plus shift when the key needs it and the character
// is not a letter (a capital letter in a shortcut adds no shift, a question mark does).
std::optional<Shortcut> shortcut(std::string_view character, Modifiers held);

} // namespace lynt::HIDKeyMap
