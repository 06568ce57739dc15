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

TEST(Characters, CodePointsOfUtf16AndUtf8LeaveOutWhatIsIllFormed) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
        std::vector<char32_t> points;
    };
    const Case cases[] = {
        {u"", "", {}},
        {u"a\u00fc\u00df", "a\xC3\xBC\xC3\x9F", {U'a', 0xFC, 0xDF}},
        {u"\u4e2d\U0001F600\n", "\xE4\xB8\xAD\xF0\x9F\x98\x80\n", {0x4E2D, 0x1F600, U'\n'}},
        {std::u16string{u'x', char16_t(0xD83D), u'y', char16_t(0xDE00)}, "x\xF0\x9F\x98y", {U'x', U'y'}}, // lone halves
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::codePoints(c.utf16), c.points);
        EXPECT_EQ(platform::codePoints(std::string_view(c.utf8)), c.points);
        std::string wellFormed = platform::fromCodePoints(c.points);
        EXPECT_EQ(platform::codePoints(std::string_view(wellFormed)), c.points);
    }
    EXPECT_EQ(platform::fromCodePoints({U'a', 0xD800, 0x110000, 0x20AC}), "a\xE2\x82\xAC");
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
