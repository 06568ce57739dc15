/*
 * Tests the containers and helpers for secret data: who holds the bytes after adopting, copying or
 * moving, how comparison treats length, and what wiping and random generation return.
 */
#include "Platform/Crypto/SecretBytes.h"
#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Crypto/SecureMemory.h"
#include "Platform/Crypto/SecureRandom.h"

#include <gtest/gtest.h>

using platform::Bytes;
using platform::SecretBytes;

TEST(SecretBytes, CopiesMovesAndCompares) {
    Bytes source{1, 2, 3};
    // Adopting takes the bytes over and must leave the source empty, so no second copy stays with
    // the caller.
    SecretBytes adopted = SecretBytes::adopt(source);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(adopted.copyBytes(), (Bytes{1, 2, 3}));

    SecretBytes copy = adopted;
    EXPECT_EQ(copy, adopted);
    SecretBytes moved = std::move(copy);
    EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move): moving out must leave nothing behind
    EXPECT_EQ(moved, adopted);
    EXPECT_FALSE(moved == SecretBytes(Bytes{1, 2, 4}));
    // A matching prefix is not enough; lengths must agree too.
    EXPECT_FALSE(moved == SecretBytes(Bytes{1, 2}));
    moved = SecretBytes(Bytes{9});
    EXPECT_EQ(moved.copyBytes(), Bytes{9});
}

TEST(SecretBytes, FixedKeyAndHelpers) {
    // The fixed key takes exactly 32 bytes and throws for 31 rather than padding.
    EXPECT_THROW(platform::SecretKey32::fromBytes(Bytes(31, 0)), std::exception);
    const auto key = platform::SecretKey32::fromBytes(Bytes(32, 5));
    EXPECT_EQ(key.copyBytes(), Bytes(32, 5));
    EXPECT_FALSE(key == platform::SecretKey32{});

    Bytes buffer(8, 0xFF);
    // Wiping zeroes the contents but keeps the size of the buffer.
    platform::secureWipe(buffer);
    EXPECT_EQ(buffer, Bytes(8, 0));
    EXPECT_TRUE(platform::constantTimeEqual(Bytes{}, Bytes{}));
    EXPECT_FALSE(platform::constantTimeEqual(Bytes{1}, Bytes{1, 1}));

    // Two draws of 32 random bytes colliding would mean the generator is broken.
    EXPECT_EQ(platform::secureRandomBytes(32).size(), 32u);
    EXPECT_NE(platform::secureRandomBytes(32), platform::secureRandomBytes(32));
    EXPECT_TRUE(platform::secureRandomBytes(0).empty());
}
