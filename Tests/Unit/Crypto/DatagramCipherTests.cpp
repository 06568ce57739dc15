/*
 * Checks the layout and the refusals of sealed datagrams. A sealed body is the 8-byte big-endian
 * sequence, then the ciphertext, then a 16-byte tag; the header is authenticated but not carried,
 * so sealer and opener must be given the same one. The first test rebuilds a body with plain
 * AES-256-GCM, the second damages it piece by piece.
 */
#include "LyntKit/Crypto/CipherState.h"
#include "LyntKit/Crypto/DatagramCipher.h"
#include "LyntKit/Crypto/NoiseError.h"
#include "LyntKit/Crypto/RandomBytes.h"
#include "Tests/Support/Hex.h"
#include "Tests/Support/CryptoErrors.h"
#include "Tests/Support/Thrown.h"

#include <gtest/gtest.h>

using lynt::DatagramCipher;
using lynt::NoiseError;
using platform::Bytes;
using testsupport::toHex;

namespace {

// Gives the error that open throws, so a refusal can be compared with one expected value; the
// opened result is dropped.
std::optional<NoiseError> openError(DatagramCipher& cipher, const Bytes& datagram, const Bytes& header) {
    return testsupport::thrown<NoiseError>([&] { cipher.open(datagram, header); });
}

} // namespace

TEST(DatagramCipher, SealsWithSequenceInFrontAndOpens) {
    const Bytes key = lynt::randomBytes(32), header{0x56, 0x01};
    DatagramCipher sealer(key), opener(key);
    EXPECT_EQ(toHex(DatagramCipher::bytes(0x0102030405060708)), "0102030405060708");

    const Bytes body = sealer.seal(Bytes{1, 2, 3}, 0x0102030405060708, header);
    ASSERT_EQ(body.size(), 3 + DatagramCipher::overhead);
    EXPECT_EQ(toHex(Bytes(body.begin(), body.begin() + 8)), "0102030405060708");
    const auto opened = opener.open(body, header);
    EXPECT_EQ(opened.sequence, 0x0102030405060708u);
    EXPECT_EQ(opened.plaintext, (Bytes{1, 2, 3}));

    // The sequence is the AES-GCM nonce: the ciphertext is AES-256-GCM under the Noise nonce of it.
    const Bytes ad = {0x56, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Bytes(body.begin() + 8, body.end()),
              platform::aes256GcmSeal(key, lynt::CipherState::nonce(0x0102030405060708), Bytes{1, 2, 3}, ad));

    // With no plaintext the body is 8 sequence bytes plus a 16-byte tag, 24 in total.
    const Bytes empty = sealer.seal({}, 0, {});
    ASSERT_EQ(empty.size(), 24u);
    EXPECT_EQ(opener.open(empty, {}).plaintext, Bytes{});
}

TEST(DatagramCipher, RefusesShortAndAlteredDatagrams) {
    const Bytes key = lynt::randomBytes(32), header{9, 9, 9};
    DatagramCipher cipher(key);
    const Bytes body = cipher.seal(Bytes(40, 0xAB), 77, header);

    // 23 bytes cannot hold sequence and tag, so the length check answers; 24 pass it and fail at
    // the tag instead.
    EXPECT_EQ(openError(cipher, Bytes(23, 0), header), NoiseError::badMessage);
    EXPECT_EQ(openError(cipher, Bytes(24, 0), header), NoiseError::decryptFailed);
    // Bytes 0 and 7 are the ends of the sequence, 8 is the first ciphertext byte and the last one
    // belongs to the tag.
    for (std::size_t i : {std::size_t{0}, std::size_t{7}, std::size_t{8}, body.size() - 1}) {
        Bytes altered = body;
        altered[i] ^= 0x80;
        EXPECT_EQ(openError(cipher, altered, header), NoiseError::decryptFailed) << "byte " << i;
    }
    EXPECT_EQ(openError(cipher, body, Bytes{9, 9, 8}), NoiseError::decryptFailed);
    EXPECT_EQ(openError(cipher, body, {}), NoiseError::decryptFailed);
    EXPECT_EQ(openError(*std::make_unique<DatagramCipher>(lynt::randomBytes(32)), body, header), NoiseError::decryptFailed);
    // The refused attempts must not use up sequence 77 or spoil the cipher.
    EXPECT_EQ(cipher.open(body, header).sequence, 77u);
}
