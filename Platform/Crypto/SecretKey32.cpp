/*
 * Checks, erases and compares 32-byte keys: a wrong length throws before any byte is copied, and
 * the old value is erased before assignment and on destruction.
 */
#include "Platform/Crypto/SecretKey32.h"

#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/SecureMemory.h"

#include <algorithm>

namespace platform {

SecretKey32 SecretKey32::fromBytes(BytesView bytes) {
    if (bytes.size() != size) {
        throw CryptoError("a 32-byte key was expected, got " + std::to_string(bytes.size()) + " bytes");
    }
    SecretKey32 key;
    std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
    return key;
}

SecretKey32& SecretKey32::operator=(const SecretKey32& other) {
    // Without this test, self-assignment would wipe the key and then copy zeros.
    if (this != &other) {
        secureWipe(bytes_);
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretKey32::~SecretKey32() { secureWipe(bytes_); }

bool operator==(const SecretKey32& a, const SecretKey32& b) { return constantTimeEqual(a.view(), b.view()); }

} // namespace platform
