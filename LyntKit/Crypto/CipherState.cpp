/*
 * Encrypts and decrypts with AES-GCM under a running counter, or copies data through when there is
 * no key. The overloads that return Bytes size a buffer and hand over to the span overloads, which
 * do the checks. Both peers must process messages in the same order, because the counter is never
 * transmitted and a skipped message makes later ones fail.
 */
#include "LyntKit/Crypto/CipherState.h"

#include "LyntKit/Crypto/NoiseError.h"
#include "Platform/Crypto/CryptoError.h"

#include <cstring>

namespace lynt {

namespace {

// Keyless states pass bytes through; `out` may start at `in`.
void passThrough(BytesView in, std::span<std::uint8_t> out) {
    if (out.size() != in.size()) throw platform::CryptoError("cipher output buffer has the wrong size");
    // Skips the copy when the data is already in place; memmove permits partial overlap.
    if (!in.empty() && out.data() != in.data()) std::memmove(out.data(), in.data(), in.size());
}

} // namespace

CipherState::CipherState(const platform::SecretKey32& key, std::uint64_t nonce) : cipher_(std::in_place, key), nonce_(nonce) {}

std::array<std::uint8_t, 12> CipherState::nonce(std::uint64_t counter) {
    std::array<std::uint8_t, 12> bytes{};
    for (int i = 0; i < 8; ++i) {
        // The lowest byte lands last: counter 0x0102 gives bytes[10] = 1 and bytes[11] = 2, with
        // bytes 0 to 3 left zero.
        bytes[11 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return bytes;
}

Bytes CipherState::encrypt(BytesView ad, BytesView plaintext) {
    Bytes sealed(plaintext.size() + overhead());
    encrypt(ad, plaintext, sealed);
    return sealed;
}

void CipherState::encrypt(BytesView ad, BytesView plaintext, std::span<std::uint8_t> out) {
    const BytesView pieces[] = {plaintext};
    encrypt(ad, pieces, out);
}

void CipherState::encrypt(BytesView ad, std::span<const BytesView> plaintext, std::span<std::uint8_t> out) {
    if (!cipher_) {
        std::size_t size = 0;
        for (BytesView piece : plaintext) size += piece.size();
        // The total is checked before any copying, so first() and subspan() below stay within out.
        if (size != out.size()) throw platform::CryptoError("cipher output buffer has the wrong size");
        for (BytesView piece : plaintext) {
            passThrough(piece, out.first(piece.size()));
            out = out.subspan(piece.size());
        }
        return;
    }
    // The last usable counter is 2^64 - 2; sealing with it moves nonce_ to maxNonce, and the next
    // call stops here.
    if (nonce_ == maxNonce) {
        throw NoiseError::nonceExhausted;
    }
    cipher_->seal(nonce(nonce_), plaintext, {ad}, out);
    // Reached only if seal() did not throw, so a failed call does not consume a counter.
    ++nonce_;
}

Bytes CipherState::decrypt(BytesView ad, BytesView ciphertext) {
    // Guards the unsigned subtraction below, which would wrap on short input. Without a key
    // overhead() is 0 and any length passes.
    if (ciphertext.size() < overhead()) {
        throw NoiseError::badMessage;
    }
    Bytes plaintext(ciphertext.size() - overhead());
    decrypt(ad, ciphertext, plaintext);
    return plaintext;
}

void CipherState::decrypt(BytesView ad, BytesView ciphertext, std::span<std::uint8_t> out) {
    if (!cipher_) {
        return passThrough(ciphertext, out);
    }
    if (ciphertext.size() < tagSize) {
        throw NoiseError::badMessage;
    }
    if (nonce_ == maxNonce) {
        throw NoiseError::nonceExhausted;
    }
    if (out.size() != ciphertext.size() - tagSize) {
        throw platform::CryptoError("cipher output buffer has the wrong size");
    }
    bool opened = false;
    try {
        opened = cipher_->open(nonce(nonce_), ciphertext, {ad}, out);
    } catch (const platform::CryptoError&) {
        // A cipher exception and a false result both end as decryptFailed, with the counter
        // unchanged.
        opened = false;
    }
    if (!opened) {
        throw NoiseError::decryptFailed;
    }
    ++nonce_;
}

void CipherState::decrypt(BytesView ad, std::span<const std::span<std::uint8_t>> ciphertext, BytesView tag) {
    // Checked before the key test, so a keyless state accepts only an empty tag.
    if (tag.size() != overhead()) {
        throw NoiseError::badMessage;
    }
    if (!cipher_) {
        // Decryption is in place, so without a key the pieces already hold the plaintext.
        return;
    }
    if (nonce_ == maxNonce) {
        throw NoiseError::nonceExhausted;
    }
    bool opened = false;
    try {
        opened = cipher_->open(nonce(nonce_), ciphertext, tag, {ad});
    } catch (const platform::CryptoError&) {
        opened = false;
    }
    if (!opened) {
        throw NoiseError::decryptFailed;
    }
    ++nonce_;
}

bool operator==(const CipherState& a, const CipherState& b) {
    if (a.hasKey() != b.hasKey() || a.nonce_ != b.nonce_) {
        return false;
    }
    // Two keyless states with equal counters are equal; the short circuit also avoids
    // dereferencing an empty optional.
    return !a.hasKey() || a.cipher_->key() == b.cipher_->key();
}

} // namespace lynt
