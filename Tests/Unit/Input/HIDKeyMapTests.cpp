#include "LyntKit/Common/HIDKeyMap.h"
#include "LyntKit/Common/HIDUsage.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace lynt;
using HIDKeyMap::KeyStroke;
using HIDKeyMap::Shortcut;

TEST(HIDKeyMap, TableHasOneCodePerUsage) {
    std::set<std::uint16_t> usages;
    for (const auto& [usage, code] : HIDKeyMap::table()) {
        // insert() reports false for a usage already seen, which catches a duplicate row that a
        // lookup would silently hide.
        EXPECT_TRUE(usages.insert(usage).second) << usage;
        EXPECT_EQ(HIDKeyMap::macKeyCode(usage), code) << usage;
    }
    // Pins the size, so a row that is lost or added by accident fails even if the remaining rows
    // agree.
    EXPECT_EQ(usages.size(), 123u);
}

TEST(HIDKeyMap, KeyCodes) {
    struct Case {
        std::uint16_t usage;
        // Has to be optional, because 0 is a real key code: usage 4, the letter a, maps to it.
        std::optional<std::uint16_t> code;
    };
    // Several usages may share a code: 49 and 50 both give 42, and 70 and 104 both give 105. The
    // table can therefore not be inverted into one usage per code.
    const Case cases[] = {
        {4, 0},    {29, 6},   {30, 18},  {39, 29},  {40, 36},  {49, 42},  {50, 42},  {100, 10}, {101, 110},
        {70, 105}, {104, 105}, {73, 114}, {83, 71}, {127, 74}, {129, 73}, {145, 102}, {231, 54},
        {102, std::nullopt}, {0, std::nullopt}, {3, std::nullopt}, {112, std::nullopt}, {232, std::nullopt},
        {0xFFFF, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HIDKeyMap::macKeyCode(c.usage), c.code) << c.usage;
    }
}

TEST(HIDKeyMap, FlagAndArrowSets) {
    EXPECT_EQ(HIDKeyMap::functionFlagKeyCodes().size(), 26u);
    EXPECT_EQ(HIDKeyMap::arrowKeyCodes(), (std::unordered_set<std::uint16_t>{123, 124, 125, 126}));
    // Every function-flagged key and every arrow is reachable from some usage.
    for (const auto& set : {HIDKeyMap::functionFlagKeyCodes(), HIDKeyMap::arrowKeyCodes()}) {
        for (std::uint16_t code : set) {
            // Searches the table by value. A code in either set that no usage produces would be a
            // dead entry, most likely a typing error.
            bool mapped = false;
            for (const auto& pair : HIDKeyMap::table()) {
                mapped = mapped || pair.second == code;
            }
            EXPECT_TRUE(mapped) << code;
        }
    }
    // Code 0 is the letter a, so its presence would put the function flag on ordinary typing.
    EXPECT_FALSE(HIDKeyMap::functionFlagKeyCodes().contains(0));
}

TEST(HIDKeyMap, Modifiers) {
    struct Case {
        std::uint16_t usage;
        std::optional<Modifiers> modifier;
    };
    // Left and right keys give the same modifier and lie 4 apart, as 224 and 228 for control. 223
    // and 232 sit just outside that block and test its two ends; caps lock at 57 lies apart from
    // it.
    const Case cases[] = {
        {57, Modifiers::capsLock}, {224, Modifiers::control}, {228, Modifiers::control},
        {225, Modifiers::shift},   {229, Modifiers::shift},   {226, Modifiers::option},
        {230, Modifiers::option},  {227, Modifiers::command}, {231, Modifiers::command},
        {4, std::nullopt},         {232, std::nullopt},       {223, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HIDKeyMap::modifier(c.usage), c.modifier) << c.usage;
    }
}

TEST(HIDKeyMap, UsageOfCharacters) {
    struct Case {
        std::string_view character;
        std::optional<KeyStroke> stroke;
    };
    // Letters count up from 4, so Q is 4 + 16 = 20 with shift. Digits start at 1 with 30, which
    // puts 0 last at 39. Anything but one supported ASCII character gives nullopt, including two
    // characters at once. The NUL case passes its length, since a plain literal would arrive as an
    // empty string.
    const Case cases[] = {
        {"a", KeyStroke{4, false}},  {"z", KeyStroke{29, false}}, {"Q", KeyStroke{20, true}},
        {"1", KeyStroke{30, false}}, {"7", KeyStroke{36, false}}, {"0", KeyStroke{39, false}},
        {"&", KeyStroke{36, true}},  {")", KeyStroke{39, true}},  {"?", KeyStroke{56, true}},
        {"/", KeyStroke{56, false}}, {"\"", KeyStroke{52, true}}, {"\\", KeyStroke{49, false}},
        {"|", KeyStroke{49, true}},  {"~", KeyStroke{53, true}},  {" ", KeyStroke{44, false}},
        {"\t", KeyStroke{43, false}}, {"\n", KeyStroke{40, false}},
        {"\r", std::nullopt},        {"\r\n", std::nullopt},
        {"\xC3\xA9", std::nullopt},  // é
        {"e\xCC\x81", std::nullopt}, // e + combining acute
        {"\xEF\xBC\xA1", std::nullopt}, // fullwidth A
        {"", std::nullopt},          {"ab", std::nullopt},         {std::string_view("\0", 1), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HIDKeyMap::usage(c.character), c.stroke) << c.character;
    }
    // Pins the count, because the loop below would pass on an empty table.
    EXPECT_EQ(HIDKeyMap::symbols().size(), 35u);
    // Symbols are reached through usage() too: nothing shadows them.
    for (const auto& [character, stroke] : HIDKeyMap::symbols()) {
        EXPECT_EQ(HIDKeyMap::usage(character), stroke) << character;
    }
}

// A shortcut joins the key for a character with the modifiers held.
TEST(HIDKeyMap, Shortcuts) {
    struct Case {
        std::string_view character;
        Modifiers held;
        std::optional<Shortcut> shortcut;
    };
    // Shift is added when a symbol needs it: ? with command becomes usage 56 with command and
    // shift. A letter's case is ignored, so A and a give the same shortcut, and shift appears for
    // Z because it was held.
    const Case cases[] = {
        {"A", Modifiers::command, Shortcut{4, Modifiers::command}}, // a capital adds no shift
        {"a", Modifiers::command, Shortcut{4, Modifiers::command}},
        {"?", Modifiers::command, Shortcut{56, Modifiers::command | Modifiers::shift}},
        {"/", Modifiers::command, Shortcut{56, Modifiers::command}},
        {"Z", Modifiers::command | Modifiers::shift, Shortcut{29, Modifiers::command | Modifiers::shift}},
        {"1", Modifiers{}, Shortcut{30, Modifiers{}}},
        {"\xC3\xA9", Modifiers::command, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HIDKeyMap::shortcut(c.character, c.held), c.shortcut) << c.character;
    }
}

TEST(HIDUsage, LetterLowerCasesFirst) {
    struct Case {
        std::string_view character;
        std::optional<std::uint16_t> usage;
    };
    // Lower-casing comes before the ASCII test, so the Kelvin sign becomes k and gives 4 + 10 =
    // 14. A character that lower-cases to more than one code point is refused, not cut down to its
    // first letter.
    const Case cases[] = {
        {"a", 4},
        {"Z", 29},
        {"\xE2\x84\xAA", 14},          // Kelvin sign lower-cases to k
        {"\xC3\xA9", std::nullopt},    // é
        {"e\xCC\x81", std::nullopt},   // e + combining acute is not a lone ASCII letter
        {"\xC4\xB0", std::nullopt},    // İ lower-cases to i + combining dot
        {"1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HIDUsage::letter(c.character), c.usage) << c.character;
    }
}

} // namespace
