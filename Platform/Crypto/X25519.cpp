/*
 * Creates X25519 private keys and agrees shared secrets through OpenSSL. generate() and both
 * fromRaw() forms end in the constructor that takes a Key, which derives the public key at once,
 * so a finished object has both halves. sharedSecret() separates two kinds of failure: an
 * agreement that yields all zeros gives nullopt, while wrong sizes and library errors throw.
 */
#include "Platform/Crypto/X25519.h"

#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/SecureRandom.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/proverr.h>

namespace platform {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

void checkSize(BytesView bytes, const char* what) {
    if (bytes.size() != X25519PrivateKey::keySize) {
        throw CryptoError(std::string("an X25519 ") + what + " must be 32 bytes, got " + std::to_string(bytes.size()));
    }
}

} // namespace

// Copies of a private key share one of these through a shared_ptr, so copying repeats no key
// set-up and the last owner frees it.
struct X25519PrivateKey::Key {
    Pkey pkey;
};

X25519PrivateKey::X25519PrivateKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {
    // Capacity going in, bytes written coming out; the comparison catches a short result.
    std::size_t length = publicKey_.size();
    if (EVP_PKEY_get_raw_public_key(key_->pkey.get(), publicKey_.data(), &length) != 1 || length != publicKey_.size()) {
        throw CryptoError("X25519 public key derivation failed");
    }
}

X25519PrivateKey X25519PrivateKey::generate() {
    // This local copy of the secret is erased when raw goes out of scope.
    SecretKey32 raw;
    fillSecureRandom(raw.span());
    return fromRaw(raw);
}

X25519PrivateKey X25519PrivateKey::fromRaw(BytesView raw) {
    checkSize(raw, "private key");
    auto key = std::make_shared<Key>();
    key->pkey.reset(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, raw.data(), raw.size()));
    if (!key->pkey) {
        throw CryptoError("X25519 private key set-up failed");
    }
    return X25519PrivateKey(std::move(key));
}

X25519PrivateKey X25519PrivateKey::fromRaw(const SecretKey32& raw) { return fromRaw(raw.view()); }

X25519PrivateKey::X25519PrivateKey(const X25519PrivateKey&) = default;
X25519PrivateKey::X25519PrivateKey(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey& X25519PrivateKey::operator=(const X25519PrivateKey&) = default;
X25519PrivateKey& X25519PrivateKey::operator=(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey::~X25519PrivateKey() = default;

SecretKey32 X25519PrivateKey::rawRepresentation() const {
    SecretKey32 raw;
    std::size_t length = SecretKey32::size;
    if (EVP_PKEY_get_raw_private_key(key_->pkey.get(), raw.data(), &length) != 1 || length != SecretKey32::size) {
        throw CryptoError("X25519 private key export failed");
    }
    return raw;
}

std::optional<SecretKey32> X25519PrivateKey::sharedSecret(BytesView peerPublicKey) const {
    checkSize(peerPublicKey, "public key");
    Pkey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peerPublicKey.data(), peerPublicKey.size()));
    PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey.get(), nullptr));
    // The last argument turns off the library's separate check of the peer key; a peer key that
    // forces an all-zero secret is caught by its result further down.
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 0) != 1) {
        ERR_clear_error();
        throw CryptoError("X25519 agreement set-up failed");
    }
    SecretKey32 secret;
    std::size_t length = SecretKey32::size;
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) {
        // OpenSSL refuses an all-zero result inside derive and reports it with this reason only.
        const unsigned long error = ERR_peek_last_error();
        // The code is read before this clears the thread's error queue, and clearing keeps a stale
        // entry from being mistaken for a later failure.
        ERR_clear_error();
        if (ERR_GET_LIB(error) == ERR_LIB_PROV && ERR_GET_REASON(error) == PROV_R_FAILED_DURING_DERIVATION) {
            return std::nullopt;
        }
        throw CryptoError("X25519 agreement failed");
    }
    if (length != SecretKey32::size) {
        throw CryptoError("X25519 agreement gave a result of the wrong size");
    }
    // Should a library version hand the zero result back instead of refusing it.
    std::uint8_t any = 0;
    // The OR of the 32 bytes is zero only if each one is zero, and running through them without an
    // early exit keeps the time independent of the secret.
    for (std::uint8_t byte : secret.view()) {
        any |= byte;
    }
    if (any == 0) {
        return std::nullopt;
    }
    return secret;
}

} // namespace platform
