#pragma once

#include "Platform/Foundation/Bytes.h"

namespace platform {

// Single-block ciphers in ECB mode without padding, for legacy logins that require them
// (the RFB password and Apple Remote Desktop logins); never for new protocols.
// The data must be a whole number of blocks; a wrong key or data size, or the library refusing,
// throws CryptoError. Key schedules live only inside the call and are wiped by the library.
namespace ecb {

// DES with an 8-byte key (parity bits ignored), 8-byte blocks. DES is only in OpenSSL's legacy
// provider, which is loaded into a private library context so nothing else sees it.
Bytes desEncrypt(BytesView key, BytesView data);

// AES-128 with a 16-byte key, 16-byte blocks.
Bytes aes128Encrypt(BytesView key, BytesView data);

} // namespace ecb
} // namespace platform
