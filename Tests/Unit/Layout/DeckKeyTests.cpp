#include "LyntKit/Common/DeckKey.h"
#include "LyntKit/Common/HIDKeyMap.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using lynt::DeckKey;
using lynt::Modifiers;

// Only for keys that send a usage: std::get throws std::bad_variant_access when the action holds a
// modifier.
std::uint16_t usageOf(const DeckKey& key) {
    return std::get<DeckKey::Key>(key.action).usage;
}

TEST(DeckKey, LettersSkipOtherCharacters) {
    // The last two bytes are one UTF-8 letter, é. It is dropped like the digit, so only a and B
    // remain.
    const auto keys = DeckKey::letters("a1B\xC3\xA9");
    ASSERT_EQ(keys.size(), 2u);
    // The title keeps the case it was given, but the usage ignores it: "a" gives 4 and "B" gives
    // 5.
    EXPECT_EQ(keys[0], (DeckKey{"a", "A", DeckKey::Key{4}, 1, "a", false}));
    EXPECT_EQ(keys[1], (DeckKey{"B", "B", DeckKey::Key{5}, 1, "B", false}));
}

TEST(DeckKey, RowsHoldTheWholeKeyboard) {
    const auto& rows = DeckKey::rows();
    ASSERT_EQ(rows.size(), 5u);
    const std::size_t lengths[] = {15, 14, 13, 13, 6};
    std::set<std::uint16_t> letters;
    std::set<std::uint32_t> modifiers;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].size(), lengths[r]) << r;
        for (const DeckKey& key : rows[r]) {
            EXPECT_GT(key.weight, 0);
            EXPECT_FALSE(key.accessibilityName.empty());
            if (const auto* k = std::get_if<DeckKey::Key>(&key.action)) {
                // Every key sends something the host can type.
                EXPECT_TRUE(lynt::HIDKeyMap::macKeyCode(k->usage)) << key.title;
                // HID usages 4 to 29 are the letters a to z. The set drops repeats, so a size of
                // 26 below proves that each letter is present.
                if (k->usage >= 4 && k->usage <= 29) {
                    letters.insert(k->usage);
                }
            } else {
                modifiers.insert(std::get<Modifiers>(key.action).rawValue);
            }
        }
    }
    EXPECT_EQ(letters.size(), 26u);
    // One bit per modifier. A modifier placed on two keys would still pass, since the set holds it
    // once; the row lengths above catch an extra key.
    EXPECT_EQ(modifiers, (std::set<std::uint32_t>{1, 2, 4, 8}));
}

TEST(DeckKey, NamedKeys) {
    const auto& rows = DeckKey::rows();
    struct Case {
        std::size_t row, index;
        DeckKey key;
    };
    const Case cases[] = {
        {0, 0, {"esc", "esc", DeckKey::Key{41}, 1.3, "Escape", false}},
        {0, 1, {"`", "~", DeckKey::Key{53}, 1, "`", false}},
        {0, 2, {"1", "!", DeckKey::Key{30}, 1, "1", false}},
        {0, 11, {"0", ")", DeckKey::Key{39}, 1, "0", false}},
        {0, 14, {"\u232B", "\u232B", DeckKey::Key{42}, 1.7, "Delete", true}},
        {1, 0, {"tab", "tab", DeckKey::Key{43}, 1.7, "Tab", false}},
        {1, 1, {"q", "Q", DeckKey::Key{20}, 1, "q", false}},
        {1, 13, {"\\", "|", DeckKey::Key{49}, 1.3, "\\", false}},
        {2, 0, {"\u2303", "\u2303", Modifiers::control, 2.0, "Control", false}},
        {2, 11, {"'", "\"", DeckKey::Key{52}, 1, "'", false}},
        {2, 12, {"return", "return", DeckKey::Key{40}, 2.2, "Return", false}},
        {3, 0, {"\u21E7", "\u21E7", Modifiers::shift, 2.5, "Shift", false}},
        {3, 10, {"/", "?", DeckKey::Key{56}, 1, "/", false}},
        {3, 11, {"\u2191", "\u2191", DeckKey::Key{82}, 1.2, "Up arrow", true}},
        {3, 12, {"\u2326", "\u2326", DeckKey::Key{76}, 1.2, "Forward delete", true}},
        {4, 0, {"\u2325", "\u2325", Modifiers::option, 1.5, "Option", false}},
        {4, 1, {"\u2318", "\u2318", Modifiers::command, 1.8, "Command", false}},
        {4, 2, {" ", " ", DeckKey::Key{44}, 6.4, "Space", false}},
        {4, 3, {"\u2190", "\u2190", DeckKey::Key{80}, 1.2, "Left arrow", true}},
        {4, 4, {"\u2193", "\u2193", DeckKey::Key{81}, 1.2, "Down arrow", true}},
        {4, 5, {"\u2192", "\u2192", DeckKey::Key{79}, 1.2, "Right arrow", true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows[c.row][c.index], c.key) << c.row << "/" << c.index;
    }
    // The digits run 1 ... 9, 0 on usages 30 ... 39.
    for (std::size_t i = 2; i <= 11; ++i) {
        // Indices 0 and 1 hold esc and the backtick, so "1" at index 2 gives 30 and "0" at index
        // 11 gives 39.
        EXPECT_EQ(usageOf(rows[0][i]), 28 + i);
    }
}

} // namespace
