/*
 * Hashes one buffer with MD5 through OpenSSL, fetching the algorithm once and turning library
 * failures into CryptoError.
 */
#include "Platform/Crypto/Md5.h"

#include "Platform/Crypto/CryptoError.h"

#include <openssl/evp.h>

namespace platform {

Md5Digest md5(BytesView data) {
    // A throw during the fetch leaves this unset, so the next call fetches again.
    static const EVP_MD* md = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        if (fetched == nullptr) throw CryptoError("digest unavailable: MD5");
        return fetched;
    }();
    Md5Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr) != 1 || length != digest.size()) {
        throw CryptoError("MD5 failed");
    }
    return digest;
}

} // namespace platform
