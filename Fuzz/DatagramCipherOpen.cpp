// Opening arbitrary datagrams under a random key. The first byte is the header's length.
#include "LyntKit/Crypto/DatagramCipher.h"
#include "LyntKit/Crypto/NoiseError.h"
#include "LyntKit/Crypto/RandomBytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lynt::DatagramCipher cipher(lynt::randomBytes(32));
    if (size == 0) {
        return 0;
    }
    const std::size_t headerSize = std::min<std::size_t>(data[0], size - 1);
    const platform::BytesView header(data + 1, headerSize);
    const platform::BytesView body(data + 1 + headerSize, size - 1 - headerSize);
    try {
        cipher.open(body, header);
        __builtin_trap(); // a forgery under a random key
    } catch (const lynt::NoiseError&) {
    }
    return 0;
}
