#include "Platform/Foundation/Regex.h"

#include <gtest/gtest.h>

using platform::Regex;
using platform::RegexError;

TEST(Regex, ReplaceAllFillsCapturedGroups) {
    struct Case {
        const char* pattern;
        const char* replacement;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {R"((\d+)-(\d+))", "$2-$1", "1-2 and 30-40", "2-1 and 40-30"},
        {R"((?i)\bcode\b)", "[$0]", "Code code CODE codes", "[Code] [code] [CODE] codes"},
        {R"((?<![\d.])\d+)", "#", "12 .3 4.5", "# .3 #.5"},
        {R"(\d)", "x", "٣ and ３", "x and x"}, // \d is any Unicode decimal digit
        {R"(\w+)", "w", "naïve café", "w w"},  // \w covers letters beyond ASCII
        {R"(a)", R"(\$1)", "a", "$1"},         // a backslash makes the next character literal
        {R"(x)", "y", "no match", "no match"},
        {R"(\s)", "_", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Regex(c.pattern).replaceAll(c.text, c.replacement), c.expected) << c.pattern << " on " << c.text;
    }
}

TEST(Regex, SearchAndInvalidInput) {
    const Regex digits(R"(\d{3})");
    EXPECT_TRUE(digits.search("ab123"));
    EXPECT_FALSE(digits.search("ab12"));
    // Ill-formed bytes read as U+FFFD and come back as it.
    EXPECT_EQ(Regex("b").replaceAll("a\xFF" "b", "c"), "a\xEF\xBF\xBD" "c");
}

TEST(Regex, RefusesPatternsThatDoNotCompile) {
    for (const char* bad : {"(", "a{2,1}", "(?<!a+)b", "[z-a]"}) {
        EXPECT_THROW(Regex{bad}, RegexError) << bad;
    }
}
