#pragma once

#include "LyntKit/Crypto/CipherState.h"
#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Foundation/Bytes.h"

#include <string_view>
#include <utility>

namespace lynt {

// The Noise symmetric state: chaining key, handshake hash and the handshake's cipher state.
class SymmetricState {
public:
    // A name of up to 32 bytes is zero-padded to 32; a longer one is replaced by its SHA-256.
    explicit SymmetricState(std::string_view protocolName);

    void mixHash(BytesView data);
    void mixKey(BytesView inputKeyMaterial);
    void mixKeyAndHash(BytesView inputKeyMaterial);
    // Encrypts under the hash as associated data, then hashes the ciphertext.
    Bytes encryptAndHash(BytesView plaintext);
    // Hashes the received bytes only after they decrypted; a failure leaves the state as it was.
    Bytes decryptAndHash(BytesView ciphertext);
    // The two transport cipher states; the state itself stays as it is.
    std::pair<CipherState, CipherState> split() const;

    const platform::Sha256Digest& hash() const { return hash_; }
    const platform::SecretKey32& chainingKey() const { return chainingKey_; }
    const CipherState& cipher() const { return cipher_; }

private:
    platform::SecretKey32 chainingKey_;
    platform::Sha256Digest hash_{};
    CipherState cipher_;
};

} // namespace lynt
