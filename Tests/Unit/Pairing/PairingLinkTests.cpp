#include "LyntKit/Channel/PairingLink.h"
#include "LyntKit/Channel/URLComponents.h"

#include <gtest/gtest.h>

using lynt::PairingLink;

namespace {

// Only the address varies between the tests that use this sample.
PairingLink link(std::optional<std::string> address = std::nullopt) {
    return {"6F1C2A3B-0000-4000-8000-00000000ABCD", "Anna’s Mac mini", "042917", 7790, std::move(address)};
}

TEST(PairingLink, BuildsTheKeysInOrder) {
    // The curly apostrophe is three UTF-8 bytes and becomes %E2%80%99. A space becomes %20 because
    // the parser keeps '+' as a literal plus.
    EXPECT_EQ(link().url(), "lynt://pair?v=2&id=6F1C2A3B-0000-4000-8000-00000000ABCD"
                            "&name=Anna%E2%80%99s%20Mac%20mini&code=042917&port=7790");
    // An empty address is left out of the link, so it would read back as no address and not as an
    // empty one.
    EXPECT_EQ(link("").url(), link().url());
    EXPECT_EQ(link("192.168.1.20").url(), link().url() + "&addr=192.168.1.20");
}

TEST(PairingLink, EveryValueReadsBackUnchanged) {
    // Mixes characters with a meaning in URLs, a two-byte UTF-8 letter and an unreserved '~'.
    const std::string awkward = "a b+c%d&e=f#g?h/i\xC3\xA9~";
    for (const auto& original : {link(), link("fe80::1%en0"), PairingLink{awkward, awkward, "123456", 0, awkward},
                                 PairingLink{"x", "", "000000", 65535, std::nullopt}}) {
        // Port 0 and an empty name must survive as given, without turning into the defaults.
        EXPECT_EQ(PairingLink::parse(original.url()), original) << original.url();
    }
}

TEST(PairingLink, ParsesWhatDevicesMayBeHanded) {
    // The result expected when name, port and address all take their fallbacks.
    const PairingLink minimal{"x", "Mac", "123456", 7790, std::nullopt};
    const std::pair<const char*, std::optional<PairingLink>> cases[] = {
        {"LYNT://PAIR?id=x&code=123%20456", minimal},
        {"lynt://pair?id=x&code=123456&id=y&code=999999", minimal},       // the first item wins
        {"lynt://pair?code=123456&ID=y&id=x", minimal},                  // names keep their case
        {"lynt://pair?id=x&code=123-456#name=Other", minimal},            // a fragment is not the query
        {"lynt://pair/?id=x&code=123456&v=9", minimal},
        {"lynt://pair:99?id=x&code=123456&name&port&addr", minimal},     // valueless items
        {"lynt://pair?id=x&code=123456&name=", PairingLink{"x", "", "123456", 7790, std::nullopt}},
        {"lynt://pair?id=x&code=123456&name=a+b", PairingLink{"x", "a+b", "123456", 7790, std::nullopt}},
        {"lynt://pair?id=x&code=123456&name=100%", PairingLink{"x", "100%", "123456", 7790, std::nullopt}},
        {"lynt://pair?id=x&code=123456&name=%zz%2", PairingLink{"x", "%zz%2", "123456", 7790, std::nullopt}},
        {"lynt://pair?id=x&code=123456&name=Caf\xC3\xA9", PairingLink{"x", "Caf\xC3\xA9", "123456", 7790, std::nullopt}},
        {"lynt://pair?id=x&code=123456&addr=", PairingLink{"x", "Mac", "123456", 7790, ""}},
        {"lynt://pair?id=%20&code=123456", PairingLink{" ", "Mac", "123456", 7790, std::nullopt}},
        {"lynt://pair?id=&code=123456", std::nullopt},
        {"lynt://pair?id&code=123456", std::nullopt},
        {"lynt://pair?id=x", std::nullopt},
        {"lynt://pair?id=x&code", std::nullopt},
        {"lynt://pair?id=x&code=12345", std::nullopt},
        {"http://pair?id=x&code=123456", std::nullopt},
        {"lynt://other?id=x&code=123456", std::nullopt},
        {"lynt:pair?id=x&code=123456", std::nullopt},
        {"lynt://pair#id=x&code=123456", std::nullopt},
        {"lynt://pair:port?id=x&code=123456", std::nullopt},
        {"lynt://pair?id=%FF&code=123456", std::nullopt},               // not UTF-8 once decoded
        {"lynt://pair?id=\xFF&code=123456", std::nullopt},
        {"pair?id=x&code=123456", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(PairingLink::parse(url), expected) << url;
}

TEST(PairingLink, PortValues) {
    // An optional sign and leading zeros are accepted, and the result must lie in 0 to 65535.
    // Anything else gives 7790: 65536 does not wrap to 0, and "0x1F" is not read as hex.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"8000", 8000}, {"+8000", 8000}, {"0", 0}, {"-0", 0}, {"65535", 65535}, {"008000", 8000},
        {"70000", 7790}, {"65536", 7790}, {"-1", 7790}, {"abc", 7790}, {"", 7790}, {"80 ", 7790},
        {"+", 7790}, {"99999999999999999999999", 7790}, {"0x1F", 7790},
    };
    for (const auto& [port, expected] : cases) {
        const auto parsed = PairingLink::parse(std::string("lynt://pair?id=x&code=123456&port=") + port);
        // An unusable port must not reject the whole link.
        ASSERT_TRUE(parsed) << port;
        EXPECT_EQ(parsed->port, expected) << port;
    }
}

} // namespace
