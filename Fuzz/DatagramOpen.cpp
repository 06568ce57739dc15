// Datagrams arrive from anyone on the network; opening must never fail loudly or accept a forgery.
#include "LyntKit/Datagram/Datagram.h"
#include "LyntKit/Datagram/DatagramOpener.h"
#include "LyntKit/Datagram/DatagramSealer.h"

#include <algorithm>
#include <cstdlib>

namespace {

const platform::SecretKey32 key = [] {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(0x42);
    return platform::SecretKey32(bytes);
}();
const lynt::Bytes token{1, 2, 3, 4, 5, 6, 7, 8};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lynt::DatagramOpener opener(key, token);
    const lynt::BytesView input(data, size);
    // As received, and with the registered token in front, so the cipher is reached too.
    if (opener.open(input)) std::abort();
    if (size >= lynt::Datagram::tokenLength) {
        lynt::Bytes patched(input.begin(), input.end());
        std::copy(token.begin(), token.end(), patched.begin());
        if (opener.open(patched)) std::abort();
    }
    // A genuine datagram with the input as payload opens to exactly that, once.
    lynt::DatagramSealer sealer(key, token);
    const auto sealed = sealer.seal(lynt::DatagramKind::audio, input);
    const auto opened = opener.open(sealed);
    if (!opened || opened->kind != lynt::DatagramKind::audio || opened->sequence != 0 ||
        !std::equal(opened->body.begin(), opened->body.end(), data, data + size)) {
        std::abort();
    }
    if (opener.open(sealed)) std::abort();
    return 0;
}
