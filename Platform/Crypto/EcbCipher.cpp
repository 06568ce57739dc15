/*
 * Encrypts whole blocks with DES or AES-128 in ECB mode through OpenSSL. Each public function
 * fetches its cipher on first use, keeps it for the life of the process and hands it to one shared
 * routine, which takes the key and block sizes from the cipher itself. Only DES goes through the
 * private library context with the legacy provider, so AES calls never load it.
 */
#include "Platform/Crypto/EcbCipher.h"

#include "Platform/Crypto/CryptoError.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <memory>
#include <string>

namespace platform::ecb {
namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Loading a provider by hand stops the default one from loading implicitly, so the private
// context gets both. Kept for the life of the process.
OSSL_LIB_CTX* legacyContext() {
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        if (made == nullptr || OSSL_PROVIDER_load(made, "legacy") == nullptr ||
            OSSL_PROVIDER_load(made, "default") == nullptr) {
            throw CryptoError("OpenSSL legacy provider unavailable");
        }
        return made;
    }();
    return context;
}

const EVP_CIPHER* fetched(OSSL_LIB_CTX* context, const char* name) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(context, name, nullptr);
    if (cipher == nullptr) throw CryptoError(std::string(name) + " unavailable");
    return cipher;
}

Bytes encrypt(const EVP_CIPHER* cipher, const char* name, BytesView key, BytesView data) {
    const auto keySize = std::size_t(EVP_CIPHER_get_key_length(cipher));
    const auto blockSize = std::size_t(EVP_CIPHER_get_block_size(cipher));
    if (key.size() != keySize) throw CryptoError(std::string(name) + " key must be " + std::to_string(keySize) + " bytes");
    // For DES, 16 bytes pass and 12 are refused, since 12 % 8 is 4. The upper limit keeps the
    // length within the int that the update call takes.
    if (data.size() % blockSize != 0 || data.size() > INT_MAX / 2) {
        throw CryptoError(std::string(name) + " data must be whole blocks");
    }
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // EVP asks for room of one block beyond the input; 16 bytes of DES data fill 16 of these 24
    // and the rest is cut off below.
    Bytes out(data.size() + blockSize);
    int written = 0;
    int finalWritten = 0;
    // Padding must be off before any data goes in; left on, the final call would add a whole block
    // and the length check would fail.
    if (!context || EVP_EncryptInit_ex2(context.get(), cipher, key.data(), nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), out.data(), &written, data.data(), int(data.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + written, &finalWritten) != 1 ||
        std::size_t(written + finalWritten) != data.size()) {
        throw CryptoError(std::string(name) + " encryption failed");
    }
    out.resize(data.size());
    return out;
}

} // namespace

Bytes desEncrypt(BytesView key, BytesView data) {
    static const EVP_CIPHER* cipher = fetched(legacyContext(), "DES-ECB");
    return encrypt(cipher, "DES-ECB", key, data);
}

Bytes aes128Encrypt(BytesView key, BytesView data) {
    static const EVP_CIPHER* cipher = fetched(nullptr, "AES-128-ECB");
    return encrypt(cipher, "AES-128-ECB", key, data);
}

} // namespace platform::ecb
