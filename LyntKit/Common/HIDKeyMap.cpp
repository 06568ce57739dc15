#include "LyntKit/Common/HIDKeyMap.h"

#include "LyntKit/Common/HIDUsage.h"

namespace lynt::HIDKeyMap {
namespace {

bool isAsciiLetter(std::string_view character) {
    if (character.size() != 1) {
        return false;
    }
    const char c = character.front();
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

const std::array<UsagePair, 123>& table() {
    // Same physical key on both sides, except where a key has no Mac counterpart: 50 shares
    // backslash's code, print screen / scroll lock / pause send F13-F15, insert sends help,
    // num lock sends keypad clear, the application key 110, non-US backslash the ISO section key.
    static constexpr std::array<UsagePair, 123> pairs{{
        {4, 0}, {5, 11}, {6, 8}, {7, 2}, {8, 14}, {9, 3}, {10, 5}, {11, 4}, {12, 34}, {13, 38}, {14, 40},
        {15, 37}, {16, 46}, {17, 45}, {18, 31}, {19, 35}, {20, 12}, {21, 15}, {22, 1}, {23, 17}, {24, 32},
        {25, 9}, {26, 13}, {27, 7}, {28, 16}, {29, 6}, {30, 18}, {31, 19}, {32, 20}, {33, 21}, {34, 23}, {35, 22},
        {36, 26}, {37, 28}, {38, 25}, {39, 29}, {40, 36}, {41, 53}, {42, 51}, {43, 48}, {44, 49}, {45, 27},
        {46, 24}, {47, 33}, {48, 30}, {49, 42}, {50, 42}, {51, 41}, {52, 39}, {53, 50}, {54, 43}, {55, 47},
        {56, 44}, {57, 57}, {58, 122}, {59, 120}, {60, 99}, {61, 118}, {62, 96}, {63, 97}, {64, 98}, {65, 100},
        {66, 101}, {67, 109}, {68, 103}, {69, 111}, {70, 105}, {71, 107}, {72, 113}, {73, 114}, {74, 115},
        {75, 116}, {76, 117}, {77, 119}, {78, 121}, {79, 124}, {80, 123}, {81, 125}, {82, 126}, {83, 71},
        {84, 75}, {85, 67}, {86, 78}, {87, 69}, {88, 76}, {89, 83}, {90, 84}, {91, 85}, {92, 86}, {93, 87},
        {94, 88}, {95, 89}, {96, 91}, {97, 92}, {98, 82}, {99, 65}, {100, 10}, {101, 110}, {103, 81}, {104, 105},
        {105, 107}, {106, 113}, {107, 106}, {108, 64}, {109, 79}, {110, 80}, {111, 90}, {127, 74}, {128, 72},
        {129, 73}, {133, 95}, {135, 94}, {137, 93}, {144, 104}, {145, 102}, {224, 59}, {225, 56}, {226, 58},
        {227, 55}, {228, 62}, {229, 60}, {230, 61}, {231, 54},
    }};
    return pairs;
}

const std::unordered_set<std::uint16_t>& functionFlagKeyCodes() {
    static const std::unordered_set<std::uint16_t> codes{
        122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105,
        107, 113, 106, 64, 79, 80, 90, 114, 115, 116, 117, 119, 121,
    };
    return codes;
}

const std::unordered_set<std::uint16_t>& arrowKeyCodes() {
    static const std::unordered_set<std::uint16_t> codes{123, 124, 125, 126};
    return codes;
}

const std::unordered_map<std::string, KeyStroke, StringHash, std::equal_to<>>& symbols() {
    static const std::unordered_map<std::string, KeyStroke, StringHash, std::equal_to<>> table{
        {" ", {44, false}},  {"\n", {40, false}}, {"\t", {43, false}},
        {"-", {45, false}},  {"_", {45, true}},   {"=", {46, false}},  {"+", {46, true}},
        {"[", {47, false}},  {"{", {47, true}},   {"]", {48, false}},  {"}", {48, true}},
        {"\\", {49, false}}, {"|", {49, true}},   {";", {51, false}},  {":", {51, true}},
        {"'", {52, false}},  {"\"", {52, true}},  {"`", {53, false}},  {"~", {53, true}},
        {",", {54, false}},  {"<", {54, true}},   {".", {55, false}},  {">", {55, true}},
        {"/", {56, false}},  {"?", {56, true}},
        {"!", {30, true}},   {"@", {31, true}},   {"#", {32, true}},   {"$", {33, true}},
        {"%", {34, true}},   {"^", {35, true}},   {"&", {36, true}},   {"*", {37, true}},
        {"(", {38, true}},   {")", {39, true}},
    };
    return table;
}

std::optional<std::uint16_t> macKeyCode(std::uint16_t usage) {
    static const std::unordered_map<std::uint16_t, std::uint16_t> byUsage(table().begin(), table().end());
    const auto found = byUsage.find(usage);
    if (found == byUsage.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<Modifiers> modifier(std::uint16_t usage) {
    switch (usage) {
    case HIDUsage::capsLock:
        return Modifiers::capsLock;
    case HIDUsage::leftControl:
    case HIDUsage::rightControl:
        return Modifiers::control;
    case HIDUsage::leftShift:
    case HIDUsage::rightShift:
        return Modifiers::shift;
    case HIDUsage::leftOption:
    case HIDUsage::rightOption:
        return Modifiers::option;
    case HIDUsage::leftCommand:
    case HIDUsage::rightCommand:
        return Modifiers::command;
    default:
        return std::nullopt;
    }
}

std::optional<KeyStroke> usage(std::string_view character) {
    if (character.size() == 1) {
        const char c = character.front();
        if (c >= 'a' && c <= 'z') {
            return KeyStroke{std::uint16_t(4 + (c - 'a')), false};
        }
        if (c >= 'A' && c <= 'Z') {
            return KeyStroke{std::uint16_t(4 + (c - 'A')), true};
        }
        if (c >= '1' && c <= '9') {
            return KeyStroke{std::uint16_t(30 + (c - '1')), false};
        }
        if (c == '0') {
            return KeyStroke{39, false};
        }
    }
    const auto found = symbols().find(character);
    if (found == symbols().end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<Shortcut> shortcut(std::string_view character, Modifiers held) {
    const auto stroke = usage(character);
    if (!stroke) {
        return std::nullopt;
    }
    Shortcut result{stroke->usage, held};
    if (stroke->shift && !isAsciiLetter(character)) {
        result.modifiers |= Modifiers::shift;
    }
    return result;
}

} // namespace lynt::HIDKeyMap
