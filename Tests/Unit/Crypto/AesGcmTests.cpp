/*
 * Checks AES-256-GCM sealing and opening against fixed vectors, and then the failure rules around
 * them. Data that does not authenticate comes back as an empty optional, while keys and nonces of
 * the wrong size throw CryptoError. Several tests reuse one cipher object across calls, because
 * neither a success nor a failure may leave state behind that changes the next result.
 */
#include "Platform/Crypto/AesGcm.h"
#include "Platform/Crypto/CryptoError.h"
#include "Tests/Support/Hex.h"

#include <gtest/gtest.h>

using platform::AesGcm;
using platform::Bytes;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// One case, with each value as hex text; an empty string decodes to no bytes.
struct GcmVector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* associatedData;
    const char* sealed; // ciphertext then tag
};

// The AES-256 cases of the published GCM test vectors (cases 13 to 16).
const GcmVector vectors[] = {
    {"empty plaintext and associated data", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one zero block", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"with associated data", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

} // namespace

TEST(AesGcm, SealsAndOpensPublishedVectors) {
    for (const GcmVector& v : vectors) {
        SCOPED_TRACE(v.name);
        AesGcm cipher(fromHex(v.key));
        const Bytes nonce = fromHex(v.nonce), plaintext = fromHex(v.plaintext), ad = fromHex(v.associatedData);
        EXPECT_EQ(toHex(cipher.seal(nonce, plaintext, ad)), v.sealed);
        // Twice on one instance: the kept context must be reset by each call.
        EXPECT_EQ(toHex(cipher.seal(nonce, plaintext, ad)), v.sealed);
        EXPECT_EQ(cipher.open(nonce, fromHex(v.sealed), ad), plaintext);
        // The one-shot function must accept the same ciphertext-then-tag layout as the class.
        EXPECT_EQ(platform::aes256GcmOpen(fromHex(v.key), nonce, fromHex(v.sealed), ad), plaintext);
    }
}

// The caller supplies the output here, sized for ciphertext and tag: 3 + 16 = 19 bytes. The empty
// middle part must add nothing, so aa bb, nothing and cc authenticate like aa bb cc.
TEST(AesGcm, AssociatedDataInPartsEqualsTheConcatenation) {
    AesGcm cipher(Bytes(32, 7));
    const Bytes nonce(12, 1), plaintext{1, 2, 3};
    Bytes out(plaintext.size() + AesGcm::tagSize);
    cipher.seal(nonce, plaintext, {fromHex("aabb"), fromHex(""), fromHex("cc")}, out);
    EXPECT_EQ(out, cipher.seal(nonce, plaintext, fromHex("aabbcc")));
}

TEST(AesGcm, RefusesEveryAlteration) {
    AesGcm cipher(Bytes(32, 9));
    const Bytes nonce(12, 3), ad{0xAD};
    const Bytes sealed = cipher.seal(nonce, fromHex("00112233445566778899"), ad);
    // Ten bytes of plaintext seal to 26, so the loop flips one bit in each ciphertext byte and
    // then in each of the 16 tag bytes.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        Bytes altered = sealed;
        altered[i] ^= 0x01;
        EXPECT_FALSE(cipher.open(nonce, altered, ad)) << "byte " << i;
    }
    // The associated data and the nonce are not part of the sealed bytes, yet changing either must
    // fail too.
    EXPECT_FALSE(cipher.open(nonce, sealed, Bytes{0xAE}));
    EXPECT_FALSE(cipher.open(Bytes(12, 4), sealed, ad));
    // One byte shorter than a tag: refused as unauthentic, without an exception.
    EXPECT_FALSE(cipher.open(nonce, Bytes(15, 0), ad));
    EXPECT_TRUE(cipher.open(nonce, sealed, ad)); // the failures left the instance usable
}

TEST(AesGcm, WrongSizesAreErrors) {
    // Sixteen bytes would be a valid AES-128 key, but this class takes 32-byte keys only.
    EXPECT_THROW(AesGcm(Bytes(16, 0)), platform::CryptoError);
    AesGcm cipher(Bytes(32, 0));
    EXPECT_THROW(cipher.seal(Bytes(8, 0), Bytes{}, Bytes{}), platform::CryptoError);
    // The input is long enough to hold a tag, so the 16-byte nonce is what causes the throw.
    EXPECT_THROW(cipher.open(Bytes(16, 0), Bytes(16, 0), Bytes{}), platform::CryptoError);
}
