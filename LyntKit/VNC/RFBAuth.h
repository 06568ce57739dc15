#pragma once

// The answers to the two RFB logins that carry credentials: the VNC password (a DES response
// to a 16-byte challenge) and Apple Remote Desktop (anonymous Diffie-Hellman; the shared
// secret, hashed with MD5, keys AES-128 over the user name and password). Synchronous and
// pure apart from randomBytes(). Key material is wiped before any result or failure leaves.

#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lynt::RFBAuth {

struct ARDParameters {
    Bytes generator;       // big-endian, as the server sent them
    Bytes prime;
    Bytes serverPublicKey;

    std::size_t keyLength() const { return prime.size(); }
    friend bool operator==(const ARDParameters&, const ARDParameters&) = default;
};

// A Diffie-Hellman group the client accepts, recognised by its prime's fingerprint.
struct ARDGroup {
    std::uint16_t generator = 0;
    int keyLength = 0; // bytes of the prime
    std::string primeSHA256;

    friend bool operator==(const ARDGroup&, const ARDGroup&) = default;
};

struct ARDResponse {
    Bytes ciphertext; // 128 bytes; sent first
    Bytes publicKey;  // key-length bytes
};

inline constexpr int minARDKeyLength = 128;
inline constexpr int maxARDKeyLength = 512;
inline constexpr std::size_t ardFieldLength = 64;
inline constexpr std::size_t ardPrivateKeyLength = 64;

// The library's accepted groups: generator 5 with a 4096-bit prime whose SHA-256 is the build
// setting LYNT_ARD_PRIME_SHA256 (CMake cache variable; empty pins nothing that can match).
const std::vector<ARDGroup>& pinnedARDGroups();

// The 16-byte answer to a VNC password challenge; `password` is its UTF-8 bytes (only the first
// 8 count). Throws RFBError::badAuthParameters("challenge length") or cryptoFailure.
Bytes vncResponse(BytesView challenge, BytesView password);

// The Apple Remote Desktop answer. Throws RFBError: badAuthParameters ("lengths", "client
// randomness", "values"), credentialsTooLong, cryptoFailure.
ARDResponse ardResponse(const ARDParameters& parameters, BytesView username, BytesView password,
                        BytesView privateKey, BytesView padding);

// SHA-256 of the prime bytes as 64 lower-case hex digits.
std::string primeFingerprint(BytesView prime);

inline constexpr std::uint32_t algorithmAES128 = 0;
inline constexpr std::uint32_t algorithmDES = 1;
// ECB without padding; data must be whole blocks. Any failure is RFBError::cryptoFailure.
Bytes ecbEncrypt(std::uint32_t algorithm, BytesView key, BytesView data);

// That many bytes from the system's secure random source (for the client's randomBytes).
Bytes randomBytes(std::size_t count);

// Overwrites the bytes with zeros in place.
void zero(Bytes& bytes);

} // namespace lynt::RFBAuth
