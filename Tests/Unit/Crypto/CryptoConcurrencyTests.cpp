// The platform primitives keep fetched algorithms and per-thread contexts; channels on different
// queues use them at the same time.
#include "LyntKit/Crypto/NoiseHandshake.h"
#include "Platform/Crypto/AesGcm.h"
#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/HmacSha256.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// The reference values come from single calls made before any thread starts. Four threads then
// repeat the same calls 20 times and compare, so state shared by mistake would show up as a
// differing MAC, digest or ciphertext. Sealing can be compared this way because key and nonce are
// fixed.
TEST(CryptoConcurrency, PrimitivesAndHandshakesOnManyThreads) {
    const platform::Bytes key(32, 0x33), nonce(12, 0x44);
    const auto expectedMac = platform::hmacSha256(key, {platform::asBytes("m")});
    const auto expectedDigest = platform::sha512(platform::asBytes("d"));
    const auto expectedSeal = platform::aes256GcmSeal(key, nonce, platform::asBytes("p"), {});

    std::vector<std::thread> threads;
    // The threads write to separate elements, so no lock is needed, and the vector is read after
    // the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the thread runs; the joins keep
        // the captured references valid.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                failures[t] += !(platform::hmacSha256(key, {platform::asBytes("m")}) == expectedMac);
                failures[t] += platform::sha512(platform::asBytes("d")) != expectedDigest;
                failures[t] += platform::aes256GcmSeal(key, nonce, platform::asBytes("p"), {}) != expectedSeal;
            }
            using lynt::NoiseHandshake;
            NoiseHandshake device(NoiseHandshake::Role::initiator, platform::X25519PrivateKey::generate(), {}, false);
            NoiseHandshake host(NoiseHandshake::Role::responder, platform::X25519PrivateKey::generate(), {}, false);
            host.readMessage1(device.writeMessage1({}));
            device.readMessage2(host.writeMessage2({}));
            host.readMessage3(device.writeMessage3({}).message);
            failures[t] += device.handshakeHash() != host.handshakeHash();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
