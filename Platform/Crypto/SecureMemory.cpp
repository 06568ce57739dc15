/*
 * Erases memory and compares byte strings through OpenSSL calls, handling null pointers and empty
 * or unequal lengths before reaching them.
 */
#include "Platform/Crypto/SecureMemory.h"

#include <openssl/crypto.h>

namespace platform {

void secureWipe(void* data, std::size_t size) {
    if (data != nullptr && size != 0) {
        OPENSSL_cleanse(data, size);
    }
}

bool constantTimeEqual(BytesView a, BytesView b) {
    if (a.size() != b.size()) {
        return false;
    }
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace platform
