#pragma once

#include "Platform/Crypto/AesGcm.h"
#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Foundation/Bytes.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace lynt {

// One direction of a Noise cipher state: AES-256-GCM under an optional key with a 64-bit counter
// as nonce. Without a key both directions pass data through unchanged. The counter advances only
// on success; 2^64 - 1, the value Noise reserves, is never used, so the counter never wraps.
class CipherState {
public:
    static constexpr std::size_t tagSize = platform::AesGcm::tagSize;
    static constexpr std::uint64_t maxNonce = std::numeric_limits<std::uint64_t>::max();

    CipherState() = default; // no key yet
    explicit CipherState(const platform::SecretKey32& key, std::uint64_t nonce = 0);

    // The 12-byte AES-GCM nonce of a counter: four zero bytes, then the counter big-endian.
    static std::array<std::uint8_t, 12> nonce(std::uint64_t counter);

    // Ciphertext followed by the 16-byte tag. Throws NoiseError::nonceExhausted at 2^64 - 1;
    // a failure of the cipher itself comes through as platform::CryptoError.
    Bytes encrypt(BytesView ad, BytesView plaintext);
    // Throws NoiseError::badMessage on fewer than 16 bytes, NoiseError::nonceExhausted at
    // 2^64 - 1 (without trying), NoiseError::decryptFailed when authentication fails.
    Bytes decrypt(BytesView ad, BytesView ciphertext);

    // What encryption adds to a plaintext: the tag, or nothing without a key.
    std::size_t overhead() const { return cipher_ ? tagSize : 0; }
    // The same into a caller's buffer of exactly plaintext.size() + overhead() bytes, which may
    // begin at the plaintext itself (encryption in place). A buffer of another size throws
    // platform::CryptoError.
    void encrypt(BytesView ad, BytesView plaintext, std::span<std::uint8_t> out);
    // The same for a plaintext given as consecutive pieces (see platform::AesGcm); out must not
    // overlap them.
    void encrypt(BytesView ad, std::span<const BytesView> plaintext, std::span<std::uint8_t> out);
    // The same into a caller's buffer of exactly ciphertext.size() - overhead() bytes, which may
    // begin at the ciphertext itself; on a failed authentication it is wiped. A buffer of another
    // size throws platform::CryptoError.
    void decrypt(BytesView ad, BytesView ciphertext, std::span<std::uint8_t> out);
    // Decrypts in place a ciphertext given as consecutive pieces, its tag (overhead() bytes)
    // apart; the errors of decrypt above, every piece wiped on a failed authentication.
    void decrypt(BytesView ad, std::span<const std::span<std::uint8_t>> ciphertext, BytesView tag);

    bool hasKey() const { return cipher_.has_value(); }
    std::uint64_t nonce() const { return nonce_; }

    // Same key (compared in constant time) and same counter.
    friend bool operator==(const CipherState& a, const CipherState& b);

private:
    std::optional<platform::AesGcm> cipher_;
    std::uint64_t nonce_ = 0;
};

} // namespace lynt
