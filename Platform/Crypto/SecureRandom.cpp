/*
 * Fills buffers from OpenSSL's generator and ends the process if it fails.
 */
#include "Platform/Crypto/SecureRandom.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace platform {

void fillSecureRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // RAND_bytes takes an int length, so a request for 3,000,000,000 bytes is made as
        // 2,147,483,647 and then 852,516,353.
        const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
            std::fputs("fatal: the secure random generator failed\n", stderr);
            std::abort();
        }
        done += chunk;
    }
}

Bytes secureRandomBytes(std::size_t count) {
    Bytes bytes(count);
    fillSecureRandom(bytes);
    return bytes;
}

} // namespace platform
