#include "Platform/Foundation/Utf8.h"

#include <gtest/gtest.h>

namespace utf8 = platform::utf8;

namespace {
const std::string R = "\xEF\xBF\xBD"; // U+FFFD
}

TEST(Utf8, ReplacesEachMaximalSubpartOnce) {
    const std::pair<std::string, std::string> cases[] = {
        // The Unicode standard's own example (section 3.9, U+FFFD substitution of maximal subparts).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"\xC0\xAF", R + R},                  // overlong lead bytes are never part of a sequence
        {"\xE0\x80\xAF", R + R + R},          // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"\xF5\x80", R + R},
        {"ab\xE2\x82", "ab" + R},             // truncated at the end: one replacement
        {"\xF0\x9F\x98", R},
        {"\xF0\x9F\x98x", R + "x"},           // the byte that broke the sequence starts anew
        {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9", "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(utf8::decode(input), expected) << testing::PrintToString(input);
        EXPECT_EQ(utf8::isValid(input), input == expected) << testing::PrintToString(input);
        EXPECT_TRUE(utf8::isValid(utf8::decode(input)));
    }
}

TEST(Utf8, BoundariesOfTheCodeSpace) {
    for (const char* valid : {"\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                              "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
        EXPECT_TRUE(utf8::isValid(valid)) << testing::PrintToString(std::string(valid));
    }
    for (const char* invalid : {"\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
                                "\xFF"}) {
        EXPECT_FALSE(utf8::isValid(invalid)) << testing::PrintToString(std::string(invalid));
    }
}
