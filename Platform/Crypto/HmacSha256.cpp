#include "Platform/Crypto/HmacSha256.h"

#include "Platform/Crypto/CryptoError.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace platform {
namespace {

struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* mac = [] {
        EVP_MAC* fetched = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (fetched == nullptr) {
            throw CryptoError("HMAC unavailable");
        }
        return fetched;
    }();
    return mac;
}

// A keyless context per thread with its digest chosen once; each call works on a copy of it. This
// avoids the name lookups that make OpenSSL's one-shot HMAC slow for short inputs, and freeing the
// copy wipes the keyed state.
EVP_MAC_CTX* threadTemplate() {
    thread_local std::unique_ptr<EVP_MAC_CTX, MacContextFree> context = [] {
        std::unique_ptr<EVP_MAC_CTX, MacContextFree> made(EVP_MAC_CTX_new(hmacAlgorithm()));
        char digest[] = "SHA2-256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end(),
        };
        if (!made || EVP_MAC_CTX_set_params(made.get(), params) != 1) {
            throw CryptoError("HMAC context set-up failed");
        }
        return made;
    }();
    return context.get();
}

} // namespace

SecretKey32 hmacSha256(BytesView key, std::initializer_list<BytesView> message) {
    const std::unique_ptr<EVP_MAC_CTX, MacContextFree> owned(EVP_MAC_CTX_dup(threadTemplate()));
    EVP_MAC_CTX* context = owned.get();
    // An empty key must still be a non-null pointer, or OpenSSL looks for a key set earlier.
    static const std::uint8_t noKey = 0;
    if (context == nullptr || EVP_MAC_init(context, key.empty() ? &noKey : key.data(), key.size(), nullptr) != 1) {
        throw CryptoError("HMAC initialisation failed");
    }
    for (BytesView part : message) {
        if (!part.empty() && EVP_MAC_update(context, part.data(), part.size()) != 1) {
            throw CryptoError("HMAC update failed");
        }
    }
    SecretKey32 out;
    std::size_t length = 0;
    if (EVP_MAC_final(context, out.data(), &length, SecretKey32::size) != 1 || length != SecretKey32::size) {
        throw CryptoError("HMAC finalisation failed");
    }
    return out;
}

} // namespace platform
