#include "LyntKit/Crypto/CipherState.h"

#include "LyntKit/Crypto/NoiseError.h"
#include "Platform/Crypto/CryptoError.h"

namespace lynt {

CipherState::CipherState(const platform::SecretKey32& key, std::uint64_t nonce) : cipher_(std::in_place, key), nonce_(nonce) {}

std::array<std::uint8_t, 12> CipherState::nonce(std::uint64_t counter) {
    std::array<std::uint8_t, 12> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[11 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return bytes;
}

Bytes CipherState::encrypt(BytesView ad, BytesView plaintext) {
    if (!cipher_) {
        return Bytes(plaintext.begin(), plaintext.end());
    }
    if (nonce_ == maxNonce) {
        throw NoiseError::nonceExhausted;
    }
    Bytes sealed = cipher_->seal(nonce(nonce_), plaintext, ad);
    ++nonce_;
    return sealed;
}

Bytes CipherState::decrypt(BytesView ad, BytesView ciphertext) {
    if (!cipher_) {
        return Bytes(ciphertext.begin(), ciphertext.end());
    }
    if (ciphertext.size() < tagSize) {
        throw NoiseError::badMessage;
    }
    if (nonce_ == maxNonce) {
        throw NoiseError::nonceExhausted;
    }
    Bytes plaintext(ciphertext.size() - tagSize);
    bool opened = false;
    try {
        opened = cipher_->open(nonce(nonce_), ciphertext, {ad}, plaintext);
    } catch (const platform::CryptoError&) {
        opened = false;
    }
    if (!opened) {
        throw NoiseError::decryptFailed;
    }
    ++nonce_;
    return plaintext;
}

bool operator==(const CipherState& a, const CipherState& b) {
    if (a.hasKey() != b.hasKey() || a.nonce_ != b.nonce_) {
        return false;
    }
    return !a.hasKey() || a.cipher_->key() == b.cipher_->key();
}

} // namespace lynt
