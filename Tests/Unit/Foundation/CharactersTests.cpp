/*
 * Checks splitting of UTF-8 text into grapheme clusters, and case mapping that follows Unicode and
 * not the locale. Ill-formed input is split too, and the pieces joined must give back the input
 * bytes.
 */
#include "Platform/Foundation/Characters.h"

#include <gtest/gtest.h>

namespace {

using Split = std::vector<std::string_view>;

TEST(Characters, SplitsIntoGraphemeClusters) {
    struct Case {
        std::string_view text;
        Split expected;
    };
    const Case cases[] = {
        {"", {}},
        {"ab", {"a", "b"}},
        {"a\r\nb", {"a", "\r\n", "b"}},
        {"\n\r", {"\n", "\r"}},
        {"e\xCC\x81x", {"e\xCC\x81", "x"}},                         // e + combining acute
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "!"}}, // thumbs up + skin tone
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"}},       // a flag
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::characters(c.text), c.expected) << c.text;
    }
}

TEST(Characters, IllFormedBytesKeepEveryByte) {
    // The literal is broken after \xFF because the hex escape would otherwise swallow the b as
    // another digit.
    for (std::string_view text : {"a\xFF" "b", "\xE2\x82", "\xC3", "x\xED\xA0\x80y"}) {
        std::string joined;
        for (auto c : platform::characters(text)) {
            // An empty piece would go unnoticed in the comparison of the joined text.
            EXPECT_FALSE(c.empty());
            joined += c;
        }
        EXPECT_EQ(joined, text);
    }
    EXPECT_EQ(platform::characters("a\xFF" "b"), (Split{"a", "\xFF", "b"}));
}

TEST(Characters, CaseMappingIsFullAndLocaleIndependent) {
    EXPECT_EQ(platform::lowercased("QÉ"), "qé");
    EXPECT_EQ(platform::lowercased("I"), "i"); // not the Turkish dotless i
    // Three bytes become one, so the result can be shorter than the input.
    EXPECT_EQ(platform::lowercased("\xE2\x84\xAA"), "k"); // Kelvin sign
    // One letter becomes two, so mapping character by character is not enough.
    EXPECT_EQ(platform::uppercased("stra\xC3\x9F" "e"), "STRASSE");
}

} // namespace
