/*
 * Tests the Noise building blocks from the bottom up: the cipher with its nonce counter, the key
 * derivation, and the symmetric state that ties both to a running hash. Cipher tests pair a sender
 * with a receiver holding the same key, whose counters must move in step, so messages are opened
 * in the order they were sealed. A theme throughout is that failure changes nothing: neither
 * counter nor hash moves, and the untouched message can still be opened afterwards. The derivation
 * is compared with OpenSSL's HKDF and a published vector.
 */
#include "LyntKit/Crypto/CipherState.h"
#include "LyntKit/Crypto/NoiseError.h"
#include "LyntKit/Crypto/NoiseKDF.h"
#include "LyntKit/Crypto/SymmetricState.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/Digest.h"
#include "Tests/Support/Hex.h"
#include "Tests/Support/CryptoErrors.h"
#include "Tests/Support/Thrown.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

using lynt::CipherState;
using lynt::NoiseError;
using lynt::NoiseKDF;
using lynt::SymmetricState;
using platform::Bytes;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

const platform::SecretKey32 key = platform::SecretKey32::fromBytes(Bytes(32, 0x42));

// Fixes the error type, so that the assertions can compare the caught NoiseError value directly.
template <class F>
std::optional<NoiseError> thrown(F&& f) {
    return testsupport::thrown<NoiseError>(std::forward<F>(f));
}

// OpenSSL's own HKDF, as the independent oracle of the Noise KDF.
Bytes referenceHkdf(const Bytes& salt, const Bytes& ikm, std::size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    // OpenSSL's parameter constructors take non-const pointers, so the inputs are copied.
    Bytes saltCopy = salt, ikmCopy = ikm;
    // An empty vector may return a null data pointer; this byte gives OpenSSL a valid address with
    // length zero.
    static std::uint8_t none = 0;
    // No info parameter is passed, so the derivation runs with empty info, as the Noise KDF does.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.empty() ? &none : saltCopy.data(), saltCopy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikmCopy.empty() ? &none : ikmCopy.data(), ikmCopy.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    // A non-fatal check, so the context and the KDF are still freed when the derivation fails.
    EXPECT_EQ(EVP_KDF_derive(context, out.data(), out.size(), params), 1);
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
    return out;
}

} // namespace

// Without a key the associated data is ignored, no tag is added, and the counter stays at 0 even
// after messages have passed.
TEST(CipherState, WithoutKeyPassesThrough) {
    CipherState state;
    EXPECT_EQ(state.encrypt(Bytes{1}, Bytes{7, 8}), (Bytes{7, 8}));
    EXPECT_EQ(state.decrypt(Bytes{1}, Bytes{9}), Bytes{9});
    EXPECT_EQ(state.nonce(), 0u);
    EXPECT_FALSE(state.hasKey());
}

// The buffer forms, used in place as the channel uses them, agree with the allocating forms.
TEST(CipherState, InPlaceFormsMatchTheAllocatingOnes) {
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed);
        // Sender, twin and receiver start from identical states, so each first message uses nonce
        // 0.
        const auto make = [&] { return keyed ? CipherState(key) : CipherState(); };
        CipherState sender = make(), twin = make(), receiver = make();
        const Bytes plaintext{1, 2, 3, 4, 5};
        const Bytes expected = twin.encrypt(Bytes{0xAD}, plaintext);

        Bytes buffer = plaintext;
        // Room for the tag is added before a view is taken, because resizing can move the storage.
        // With a key, 5 bytes grow to 21; without one the size stays 5.
        buffer.resize(plaintext.size() + sender.overhead());
        // Input and output begin at the same address, so the plaintext is overwritten by its own
        // ciphertext.
        sender.encrypt(Bytes{0xAD}, platform::BytesView(buffer).first(plaintext.size()), buffer);
        EXPECT_EQ(buffer, expected);
        // Equal states after one message each: both forms must have advanced the counter alike.
        EXPECT_EQ(sender, twin);

        const std::span<std::uint8_t> opened = std::span<std::uint8_t>(buffer).first(plaintext.size());
        receiver.decrypt(Bytes{0xAD}, buffer, opened);
        EXPECT_EQ(Bytes(opened.begin(), opened.end()), plaintext);
        EXPECT_EQ(receiver.nonce(), sender.nonce());

        // One byte too many: the output must have exactly the size of plaintext plus overhead, and
        // a larger buffer is refused as well.
        Bytes wrongSize(plaintext.size() + sender.overhead() + 1);
        EXPECT_THROW(sender.encrypt({}, plaintext, wrongSize), platform::CryptoError);
    }

    CipherState sender(key), receiver(key);
    Bytes sealed = sender.encrypt({}, Bytes{1, 2, 3});
    // The damage is in the ciphertext, so in-place decryption has already been writing over the
    // buffer by the time the tag can be judged.
    sealed[0] ^= 1;
    const std::span<std::uint8_t> opened = std::span<std::uint8_t>(sealed).first(3);
    EXPECT_EQ(thrown([&] { receiver.decrypt({}, sealed, opened); }), NoiseError::decryptFailed);
    EXPECT_EQ(Bytes(opened.begin(), opened.end()), Bytes(3, 0)); // nothing unauthenticated is left
    EXPECT_EQ(receiver.nonce(), 0u);
}

// The piece forms agree with the whole ones wherever the cut falls, partial cipher blocks
// included; a failed opening wipes every piece and leaves the counter alone.
TEST(CipherState, PieceFormsMatchTheWholeOnes) {
    // Large enough to span thousands of 16-byte blocks, with a varying byte pattern so that
    // misplaced pieces show up.
    Bytes plaintext(70000);
    for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = std::uint8_t(i * 7 + 1);
    for (const bool keyed : {true, false}) {
        // 0 and the full size make one piece empty, 16 cuts on a block boundary, and 1, 14 and 17
        // cut inside a block.
        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{14}, std::size_t{16},
                                      std::size_t{17}, plaintext.size()}) {
            SCOPED_TRACE(testing::Message() << "keyed " << keyed << ", cut " << cut);
            const auto make = [&] { return keyed ? CipherState(key) : CipherState(); };
            CipherState sender = make(), twin = make(), receiver = make();
            const Bytes expected = twin.encrypt(Bytes{0xAD}, plaintext);

            const platform::BytesView pieces[] = {platform::BytesView(plaintext).first(cut),
                                                  platform::BytesView(plaintext).subspan(cut)};
            Bytes sealed(plaintext.size() + sender.overhead());
            sender.encrypt(Bytes{0xAD}, pieces, sealed);
            EXPECT_EQ(sealed, expected);
            EXPECT_EQ(sender, twin);

            // Two separate buffers, so the decryption cannot rely on the pieces lying next to each
            // other in memory.
            Bytes head(sealed.begin(), sealed.begin() + std::ptrdiff_t(cut));
            Bytes rest(sealed.begin() + std::ptrdiff_t(cut), sealed.end());
            // The second buffer ends with the tag, which is passed separately. With a key and a
            // cut of 14 it holds 70002 bytes, of which 69986 are ciphertext.
            const std::size_t restPlaintext = rest.size() - receiver.overhead();
            const std::span<std::uint8_t> ciphertext[] = {head, std::span<std::uint8_t>(rest).first(restPlaintext)};
            const platform::BytesView tag = platform::BytesView(rest).subspan(restPlaintext);
            if (keyed) {
                // Only the second piece is copied. The first is shared with the real attempt, so
                // the wipe destroys it and it has to be restored below.
                Bytes tampered = rest;
                // When the cut is at the end, restPlaintext is 0 and this flips the first byte of
                // the tag instead; either way authentication must fail.
                tampered[restPlaintext / 2] ^= 1;
                const std::span<std::uint8_t> altered[] = {head, std::span<std::uint8_t>(tampered).first(restPlaintext)};
                const platform::BytesView alteredTag = platform::BytesView(tampered).subspan(restPlaintext);
                EXPECT_EQ(thrown([&] { receiver.decrypt(Bytes{0xAD}, altered, alteredTag); }), NoiseError::decryptFailed);
                EXPECT_EQ(head, Bytes(cut, 0));
                EXPECT_EQ(Bytes(tampered.begin(), tampered.begin() + std::ptrdiff_t(restPlaintext)), Bytes(restPlaintext, 0));
                EXPECT_EQ(receiver.nonce(), 0u);
                head.assign(sealed.begin(), sealed.begin() + std::ptrdiff_t(cut));
                // A tag of 15 bytes is refused as malformed. The pieces must come through this
                // refusal intact, because the next call decrypts the same buffers.
                EXPECT_EQ(thrown([&] { receiver.decrypt(Bytes{0xAD}, ciphertext, tag.first(15)); }), NoiseError::badMessage);
            }
            // Succeeds with nonce 0, which holds only if neither refusal above advanced the
            // counter.
            receiver.decrypt(Bytes{0xAD}, ciphertext, tag);
            // Joins the decrypted pieces and leaves out the tag at the end of the second buffer.
            head.insert(head.end(), rest.begin(), rest.begin() + std::ptrdiff_t(restPlaintext));
            EXPECT_EQ(head, plaintext);
            EXPECT_EQ(receiver.nonce(), sender.nonce());
        }
    }
}

TEST(CipherState, EncryptsDecryptsAndCountsOnlySuccess) {
    CipherState sender(key), receiver(key);
    const Bytes tagOnly = sender.encrypt({}, {});
    // An empty plaintext still produces a tag, so even an empty message is authenticated and uses
    // up a nonce.
    EXPECT_EQ(tagOnly.size(), 16u);
    EXPECT_EQ(receiver.decrypt({}, tagOnly), Bytes{});
    EXPECT_EQ(receiver.nonce(), 1u);

    // Shorter than a tag, so this is badMessage and not decryptFailed.
    EXPECT_EQ(thrown([&] { receiver.decrypt({}, Bytes(15, 0)); }), NoiseError::badMessage);
    Bytes sealed = sender.encrypt(Bytes{0xAD}, Bytes{1, 2, 3});
    EXPECT_EQ(thrown([&] { receiver.decrypt(Bytes{0xAE}, sealed); }), NoiseError::decryptFailed);
    sealed[0] ^= 1;
    EXPECT_EQ(thrown([&] { receiver.decrypt(Bytes{0xAD}, sealed); }), NoiseError::decryptFailed);
    // Flipping the same bit again restores the message for the successful attempt below.
    sealed[0] ^= 1;
    // Three failures have left the counter at 1, which is the nonce this message was sealed with.
    EXPECT_EQ(receiver.nonce(), 1u);
    EXPECT_EQ(receiver.decrypt(Bytes{0xAD}, sealed), (Bytes{1, 2, 3}));
    EXPECT_EQ(receiver.nonce(), 2u);
    EXPECT_EQ(sender, receiver);
}

TEST(CipherState, NonceEncodingAndExhaustion) {
    // Twelve bytes: four zeros, then the 64-bit counter in big-endian order.
    EXPECT_EQ(toHex(CipherState::nonce(1)), "000000000000000000000001");
    EXPECT_EQ(toHex(CipherState::nonce(0x0102030405060708)), "000000000102030405060708");

    // Starts one below the limit, which leaves a single usable nonce on each side.
    CipherState sender(key, CipherState::maxNonce - 1), receiver(key, CipherState::maxNonce - 1);
    const Bytes last = sender.encrypt({}, Bytes{5});
    EXPECT_EQ(sender.nonce(), CipherState::maxNonce);
    EXPECT_EQ(thrown([&] { sender.encrypt({}, Bytes{5}); }), NoiseError::nonceExhausted);
    // The counter stays at the limit, so later calls are refused too.
    EXPECT_EQ(sender.nonce(), CipherState::maxNonce);

    EXPECT_EQ(receiver.decrypt({}, last), Bytes{5});
    // Refused before any decryption, so the counter can never wrap to a used nonce.
    EXPECT_EQ(thrown([&] { receiver.decrypt({}, last); }), NoiseError::nonceExhausted);
    EXPECT_EQ(receiver.nonce(), CipherState::maxNonce);
}

TEST(NoiseKDF, MatchesRfc5869Hkdf) {
    // RFC 5869 test case 3: empty salt and info.
    const auto [a, b] = NoiseKDF::hkdf2({}, Bytes(22, 0x0b));
    // The published output has 42 bytes: all 32 of the first key and 10, or 20 hex digits, of the
    // second.
    EXPECT_EQ(toHex(a.view()) + toHex(b.view()).substr(0, 20),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");

    const Bytes chainingKey = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // An empty input, one of 32 bytes and one of an odd length; the empty one also exercises the
    // zero-length handling in referenceHkdf.
    for (const Bytes& ikm : {Bytes{}, Bytes(32, 0x11), Bytes(17, 0x22)}) {
        SCOPED_TRACE(ikm.size());
        const auto two = NoiseKDF::hkdf2(chainingKey, ikm);
        const auto three = NoiseKDF::hkdf3(chainingKey, ikm);
        const Bytes expected = referenceHkdf(chainingKey, ikm, 96);
        // HKDF output grows block by block, so two keys must equal the first 64 of the 96
        // reference bytes, which are 128 hex digits.
        EXPECT_EQ(toHex(two[0].view()) + toHex(two[1].view()), toHex(expected).substr(0, 128));
        EXPECT_EQ(toHex(three[0].view()) + toHex(three[1].view()) + toHex(three[2].view()), toHex(expected));
    }
}

// A protocol name of up to 32 bytes is used directly and padded with zeros; a longer one is
// replaced by its SHA-256. The cases have 28, 32 and 33 characters, so they cover padding by four
// bytes, an exact fit and the first length that is hashed.
TEST(SymmetricState, ProtocolNamePadding) {
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"Noise_XX_25519_AESGCM_SHA256", toHex(platform::asBytes("Noise_XX_25519_AESGCM_SHA256")) + "00000000"},
        {"Noise_XXpsk3_25519_AESGCM_SHA256", toHex(platform::asBytes("Noise_XXpsk3_25519_AESGCM_SHA256"))},
        {"Noise_XXpsk3_25519_AESGCM_SHA2560", toHex(platform::sha256(platform::asBytes("Noise_XXpsk3_25519_AESGCM_SHA2560")))},
    };
    for (const auto& c : cases) {
        SymmetricState state(c.name);
        EXPECT_EQ(toHex(state.hash()), c.expected) << c.name;
        // Hash and chaining key start from the same value and part only when later input is mixed
        // in.
        EXPECT_EQ(toHex(state.chainingKey().view()), c.expected) << c.name;
        EXPECT_FALSE(state.cipher().hasKey());
    }
}

TEST(SymmetricState, HashesCiphertextAndOnlyAfterSuccess) {
    SymmetricState a("Noise_XX_25519_AESGCM_SHA256"), b("Noise_XX_25519_AESGCM_SHA256");
    // Before any key the plaintext travels and is hashed.
    EXPECT_EQ(a.encryptAndHash(Bytes{1, 2}), (Bytes{1, 2}));
    EXPECT_EQ(b.decryptAndHash(Bytes{1, 2}), (Bytes{1, 2}));
    // Both sides mix in the same bytes, so they derive the same key and messages are encrypted
    // from here on.
    a.mixKey(Bytes(32, 3));
    b.mixKey(Bytes(32, 3));
    Bytes c = a.encryptAndHash(Bytes{4});
    // The last byte belongs to the tag, so the ciphertext itself is intact and only authentication
    // fails.
    c.back() ^= 1;
    const auto before = b.hash();
    EXPECT_EQ(thrown([&] { b.decryptAndHash(c); }), NoiseError::decryptFailed);
    // Hashing a rejected message would separate the two transcripts for good; an unchanged hash
    // lets the genuine one still succeed.
    EXPECT_EQ(b.hash(), before);
    c.back() ^= 1;
    EXPECT_EQ(b.decryptAndHash(c), Bytes{4});
    EXPECT_EQ(a.hash(), b.hash());

    // Each side gets two ciphers in the same order. They must differ from each other, since
    // sharing one key between both directions would repeat nonces.
    const auto [a1, a2] = a.split();
    const auto [b1, b2] = b.split();
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
    EXPECT_FALSE(a1 == a2);
    EXPECT_EQ(a.hash(), b.hash()); // split leaves the state alone
}
