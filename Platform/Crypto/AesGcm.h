#pragma once

#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>

namespace platform {

// AES-256-GCM with a 12-byte nonce and a 16-byte tag, sealed output being the ciphertext followed
// by the tag. An instance keeps the expanded key between calls, so one instance per key and
// direction is the fast path; it is not safe for concurrent use. Copies share nothing.
// Empty plaintexts and empty associated data are allowed. Wrong key or nonce sizes, and
// failures of the library itself, throw CryptoError; a failed authentication is a result.
class AesGcm {
public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;

    explicit AesGcm(const SecretKey32& key);
    explicit AesGcm(BytesView key);
    AesGcm(const AesGcm& other);
    AesGcm(AesGcm&& other) noexcept;
    AesGcm& operator=(const AesGcm& other);
    AesGcm& operator=(AesGcm&& other) noexcept;
    ~AesGcm();

    const SecretKey32& key() const { return key_; }

    // Writes ciphertext and tag to out, which must be exactly plaintext.size() + tagSize bytes
    // (it may be the plaintext's own buffer). The associated data is the concatenation of the parts.
    void seal(BytesView nonce, BytesView plaintext, std::initializer_list<BytesView> associatedData,
              std::span<std::uint8_t> out);
    Bytes seal(BytesView nonce, BytesView plaintext, BytesView associatedData);
    // The same for a plaintext given as consecutive pieces, gathered as they are encrypted, so a
    // large payload is read once instead of being copied behind a header first. Here out must
    // not overlap the pieces.
    void seal(BytesView nonce, std::span<const BytesView> plaintext, std::initializer_list<BytesView> associatedData,
              std::span<std::uint8_t> out);

    // Opens ciphertext followed by tag into out, exactly sealed.size() - tagSize bytes. Returns
    // false, with out wiped, when the input is shorter than a tag or does not authenticate.
    bool open(BytesView nonce, BytesView sealed, std::initializer_list<BytesView> associatedData,
              std::span<std::uint8_t> out);
    std::optional<Bytes> open(BytesView nonce, BytesView sealed, BytesView associatedData);
    // Opens in place a ciphertext given as consecutive pieces, with its tag apart, so a large
    // payload can be decrypted where it was received. Returns false, with every piece wiped,
    // when it does not authenticate; a tag of another size throws CryptoError.
    bool open(BytesView nonce, std::span<const std::span<std::uint8_t>> ciphertext, BytesView tag,
              std::initializer_list<BytesView> associatedData);

private:
    struct Contexts;
    Contexts& contexts();

    SecretKey32 key_;
    std::unique_ptr<Contexts> contexts_; // made on first use
};

// One-shot forms.
Bytes aes256GcmSeal(BytesView key, BytesView nonce, BytesView plaintext, BytesView associatedData);
std::optional<Bytes> aes256GcmOpen(BytesView key, BytesView nonce, BytesView sealed, BytesView associatedData);

} // namespace platform
