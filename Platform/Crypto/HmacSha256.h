#pragma once

#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Foundation/Bytes.h"

#include <initializer_list>

namespace platform {

// HMAC-SHA256 (RFC 2104) of the concatenated message parts. The result is kept as a secret,
// since every user here derives keys from it.
SecretKey32 hmacSha256(BytesView key, std::initializer_list<BytesView> message);

} // namespace platform
