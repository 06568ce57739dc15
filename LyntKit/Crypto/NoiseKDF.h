#pragma once

#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Foundation/Bytes.h"

#include <array>

namespace lynt {

// The HKDF of the Noise framework over HMAC-SHA256: RFC 5869 with the chaining key as salt and
// empty info, cut into 32-byte outputs.
struct NoiseKDF {
    static std::array<platform::SecretKey32, 2> hkdf2(BytesView chainingKey, BytesView inputKeyMaterial);
    static std::array<platform::SecretKey32, 3> hkdf3(BytesView chainingKey, BytesView inputKeyMaterial);
};

} // namespace lynt
