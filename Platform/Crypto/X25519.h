#pragma once

#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Foundation/Bytes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

using X25519PublicKey = std::array<std::uint8_t, 32>;

// An X25519 private key (RFC 7748). Immutable: copies share the underlying key.
class X25519PrivateKey {
public:
    static constexpr std::size_t keySize = 32;

    // A fresh key from the secure random generator.
    static X25519PrivateKey generate();
    // Any 32 bytes are a valid key (clamping is part of the function); other sizes throw CryptoError.
    static X25519PrivateKey fromRaw(BytesView raw);
    static X25519PrivateKey fromRaw(const SecretKey32& raw);

    X25519PrivateKey(const X25519PrivateKey&);
    X25519PrivateKey(X25519PrivateKey&&) noexcept;
    X25519PrivateKey& operator=(const X25519PrivateKey&);
    X25519PrivateKey& operator=(X25519PrivateKey&&) noexcept;
    ~X25519PrivateKey();

    SecretKey32 rawRepresentation() const;
    const X25519PublicKey& publicKey() const { return publicKey_; }

    // X25519(this key, peer) for any 32-byte peer value. Returns nothing when the result is all
    // zero, which is what a low-order peer value gives; a peer value of another size, or a failure
    // of the library, throws CryptoError.
    std::optional<SecretKey32> sharedSecret(BytesView peerPublicKey) const;

private:
    struct Key;
    explicit X25519PrivateKey(std::shared_ptr<const Key> key);

    std::shared_ptr<const Key> key_;
    X25519PublicKey publicKey_{};
};

} // namespace platform
