/*
 * Checks X25519 against the RFC 7748 vectors, then the two ways a derivation can be refused. A
 * peer value of the wrong size throws CryptoError, while one of the right size that yields no
 * usable secret gives an empty optional, so callers have to handle both.
 */
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/X25519.h"
#include "Tests/Support/Hex.h"

#include <gtest/gtest.h>

using platform::X25519PrivateKey;
using testsupport::fromHex;
using testsupport::toHex;

TEST(X25519, Rfc7748Vectors) {
    // Section 5.2, first vector: a raw scalar (unclamped) and an arbitrary u-coordinate.
    const auto scalar = X25519PrivateKey::fromRaw(fromHex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"));
    EXPECT_EQ(toHex(scalar.sharedSecret(fromHex("e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"))->view()),
              "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

    // Section 6.1: the two parties' public keys and their shared secret.
    const auto alice = X25519PrivateKey::fromRaw(fromHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    const auto bob = X25519PrivateKey::fromRaw(fromHex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    EXPECT_EQ(toHex(alice.publicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(bob.publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side combines its own private key with the other's public key, and both must reach the
    // same value.
    EXPECT_EQ(toHex(alice.sharedSecret(bob.publicKey())->view()), shared);
    EXPECT_EQ(toHex(bob.sharedSecret(alice.publicKey())->view()), shared);
    // The stored scalar comes back as it was given, not clamped: clamping would turn the first
    // byte 77 into 70 and the last byte 2a into 6a.
    EXPECT_EQ(toHex(alice.rawRepresentation().view()), "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
}

TEST(X25519, LowOrderPeerValuesGiveNoSecret) {
    // These points have an order that divides 8. A clamped scalar is a multiple of 8, so the
    // product is zero whatever the private key, and one random key is enough for the test.
    const char* lowOrder[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p - 1
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p, that is 0
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p + 1, that is 1
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    };
    const auto key = X25519PrivateKey::generate();
    for (const char* peer : lowOrder) {
        EXPECT_FALSE(key.sharedSecret(fromHex(peer)).has_value()) << peer;
    }
    // An ordinary value afterwards still works: the refused derive left no error behind.
    EXPECT_TRUE(key.sharedSecret(X25519PrivateKey::generate().publicKey()).has_value());
}

TEST(X25519, GeneratedKeysAgreeAndSizesAreChecked) {
    const auto a = X25519PrivateKey::generate(), b = X25519PrivateKey::generate();
    EXPECT_NE(a.publicKey(), b.publicKey());
    EXPECT_EQ(*a.sharedSecret(b.publicKey()), *b.sharedSecret(a.publicKey()));
    // Exporting and importing a key must keep its public key.
    EXPECT_EQ(X25519PrivateKey::fromRaw(a.rawRepresentation()).publicKey(), a.publicKey());
    // One byte short for a private key and one too many for a peer value: neither is padded or
    // cut.
    EXPECT_THROW(X25519PrivateKey::fromRaw(platform::Bytes(31, 1)), platform::CryptoError);
    EXPECT_THROW(a.sharedSecret(platform::Bytes(33, 1)), platform::CryptoError);
}
