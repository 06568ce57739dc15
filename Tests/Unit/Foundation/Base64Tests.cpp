/*
 * Checks Base64 encoding and strict decoding against one shared table, then that decode yields no
 * value for malformed text.
 */
#include "Platform/Foundation/Base64.h"

#include <gtest/gtest.h>

using platform::Bytes;
namespace base64 = platform::base64;

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        const Bytes bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64::encode(bytes), encoded);
        EXPECT_EQ(base64::decode(encoded), bytes) << encoded;
    }
    // The bits split into 62, 63 and a padded 60, so both + and / of the standard alphabet appear.
    EXPECT_EQ(base64::encode(Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, RefusesMalformedText) {
    // Zh== and Zm9= have the right length but nonzero bits under the padding: h is 33, binary
    // 100001, and just its top two bits are data.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "Zm9v\n", " Zm8=", "Zm-v", "Zh==", "Zm9=", "=Zm9", "Zg==Zg=="}) {
        EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
    }
}
