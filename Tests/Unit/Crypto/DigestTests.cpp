/*
 * Compares SHA-256, SHA-512 and HMAC-SHA-256 with published results. The functions also take a
 * list of parts, and the tests require a split message to give the same result as the joined one,
 * so callers may hash pieces without first copying them together.
 */
#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/HmacSha256.h"
#include "Tests/Support/Hex.h"

#include <gtest/gtest.h>

using platform::asBytes;
using testsupport::fromHex;
using testsupport::toHex;

TEST(Digest, Sha256AndSha512OfPublishedInputs) {
    EXPECT_EQ(toHex(platform::sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(toHex(platform::sha256(asBytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(toHex(platform::sha512(asBytes("abc"))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // Part boundaries leave no trace in the digest, and an empty part in the middle adds nothing.
    EXPECT_EQ(platform::sha256({asBytes("a"), asBytes(""), asBytes("bc")}), platform::sha256(asBytes("abc")));
    EXPECT_EQ(platform::sha512({asBytes("ab"), asBytes("c")}), platform::sha512(asBytes("abc")));
}

TEST(Digest, HmacSha256OfRfc4231Cases) {
    // The message is split after "want " so that this case also covers HMAC over several parts.
    // The four-byte key is shorter than the 64-byte block, unlike the 131-byte key below.
    EXPECT_EQ(toHex(platform::hmacSha256(asBytes("Jefe"), {asBytes("what do ya want "), asBytes("for nothing?")}).view()),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Case 6: a key longer than the block is hashed first.
    EXPECT_EQ(toHex(platform::hmacSha256(platform::Bytes(131, 0xAA),
                                         {asBytes("Test Using Larger Than Block-Size Key - Hash Key First")})
                        .view()),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // An empty key must not fall back to the previous call's key.
    EXPECT_EQ(platform::hmacSha256({}, {asBytes("x")}), platform::hmacSha256(platform::Bytes(32, 0), {asBytes("x")}));
}
