#include "LyntKit/Channel/Base64URL.h"
#include "LyntKit/Channel/PairingCode.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

using lynt::PairingCode;

namespace {

TEST(PairingCode, RandomCodesAreSixAsciiDigits) {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(PairingCode::isValid(PairingCode::random()));
}

TEST(PairingCode, DrawsByMultiplyAndReject) {
    std::deque<std::uint64_t> values;
    const auto source = [&] {
        const auto v = values.front();
        values.pop_front();
        return v;
    };
    // 2^64 mod 10^6 is 551616: a product whose low half is below it is drawn again.
    values = {0, 1ull << 63, std::numeric_limits<std::uint64_t>::max()};
    // Both 0 and 2^63 give products whose low half is 0, so they are rejected. The maximum gives
    // 10^6 * 2^64 - 10^6, whose high half is 999999 and whose low half passes.
    EXPECT_EQ(PairingCode::uniformBelow(1'000'000, source), 999'999u);
    EXPECT_TRUE(values.empty());
    // x = ceil(42 * 2^64 / 10^6) lands on 42 with a low half well above the threshold.
    values = {774763251095802ull};
    // The number 42 is padded with zeros to six digits.
    EXPECT_EQ(PairingCode::random(source), "000042");
}

TEST(PairingCode, Validity) {
    for (const char* good : {"123456", "000000", "999999"}) EXPECT_TRUE(PairingCode::isValid(good)) << good;
    // The literal is split after \x91 because a hex escape would otherwise swallow the digits that
    // follow it.
    for (const char* bad : {"12345", "1234567", "12345a", "123 45", "", "\xEF\xBC\x91" "23456", "12345\n"}) {
        EXPECT_FALSE(PairingCode::isValid(bad)) << bad;
    }
}

TEST(PairingCode, NormalizationKeepsOnlyAsciiDigits) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"123 456", "123456"}, {"12-34-56", "123456"}, {"123456\n", "123456"}, {" 1a2b3c4d5e6f ", "123456"},
        // A full-width one (U+FF11) is dropped, leaving five digits.
        {"\xEF\xBC\x91" "23456", std::nullopt}, {"12345", std::nullopt}, {"1234567", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(PairingCode::normalized(text), expected) << text;
}

TEST(PairingCode, Formatting) {
    EXPECT_EQ(PairingCode::formatted("123456"), "123 456");
    EXPECT_EQ(PairingCode::formatted("000042"), "000 042");
    // Text that is not six characters long comes back unchanged instead of being split or refused.
    EXPECT_EQ(PairingCode::formatted("abc"), "abc");
    EXPECT_EQ(PairingCode::formatted("1234567"), "1234567");
}

TEST(Base64URL, MapsTheAlphabetAndDropsPadding) {
    const platform::Bytes bytes{0xFB, 0xFF};
    // The bits of FB FF regroup as 62, 63 and 60, which are '-', '_' and '8'; standard Base64
    // would give "+/8=".
    EXPECT_EQ(lynt::base64url::encode(bytes), "-_8");
    EXPECT_EQ(lynt::base64url::decode("-_8"), bytes);
    EXPECT_EQ(lynt::base64url::decode("-_8="), bytes);
    EXPECT_EQ(lynt::base64url::encode({}), "");
    EXPECT_EQ(lynt::base64url::decode(""), platform::Bytes{});
    const platform::Bytes three{'f', 'o', 'o'};
    EXPECT_EQ(lynt::base64url::decode(lynt::base64url::encode(three)), three);
    // A lone "A" holds only six bits, too few for a byte. "Zh" holds one byte plus leftover bits
    // 0001, and nonzero leftovers are refused.
    for (const char* bad : {"A", "-_8!", "a b", "Zh"}) EXPECT_EQ(lynt::base64url::decode(bad), std::nullopt) << bad;
}

} // namespace
