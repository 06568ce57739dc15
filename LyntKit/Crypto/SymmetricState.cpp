/*
 * Folds handshake inputs into a running hash, a running chaining key or both, so the two sides
 * agree only after processing the same bytes in the same order. Mixing in a key replaces the
 * chaining key and installs a new cipher. Each sealed part is bound to the hash so far and then
 * hashed itself, and split derives the transport keys from the chaining key reached by then.
 */
#include "LyntKit/Crypto/SymmetricState.h"

#include "LyntKit/Crypto/NoiseKDF.h"

#include <algorithm>

namespace lynt {

SymmetricState::SymmetricState(std::string_view protocolName) {
    const BytesView name = platform::asBytes(protocolName);
    if (name.size() <= hash_.size()) {
        std::copy(name.begin(), name.end(), hash_.begin());
    } else {
        hash_ = platform::sha256(name);
    }
    chainingKey_ = platform::SecretKey32(hash_);
}

void SymmetricState::mixHash(BytesView data) { hash_ = platform::sha256({hash_, data}); }

void SymmetricState::mixKey(BytesView inputKeyMaterial) {
    auto [chainingKey, key] = NoiseKDF::hkdf2(chainingKey_.view(), inputKeyMaterial);
    chainingKey_ = chainingKey;
    cipher_ = CipherState(key);
}

void SymmetricState::mixKeyAndHash(BytesView inputKeyMaterial) {
    auto [chainingKey, temp, key] = NoiseKDF::hkdf3(chainingKey_.view(), inputKeyMaterial);
    chainingKey_ = chainingKey;
    // Hashing the second output ties the associated data of later sealed parts to this input as
    // well.
    mixHash(temp.view());
    cipher_ = CipherState(key);
}

Bytes SymmetricState::encryptAndHash(BytesView plaintext) {
    Bytes ciphertext = cipher_.encrypt(hash_, plaintext);
    mixHash(ciphertext);
    return ciphertext;
}

Bytes SymmetricState::decryptAndHash(BytesView ciphertext) {
    Bytes plaintext = cipher_.decrypt(hash_, ciphertext);
    // The ciphertext is hashed, not the plaintext, to match what encryptAndHash mixed in on the
    // other side.
    mixHash(ciphertext);
    return plaintext;
}

std::pair<CipherState, CipherState> SymmetricState::split() const {
    auto [first, second] = NoiseKDF::hkdf2(chainingKey_.view(), {});
    return {CipherState(first), CipherState(second)};
}

} // namespace lynt
