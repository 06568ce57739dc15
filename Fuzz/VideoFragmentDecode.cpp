// Video fragments come out of datagrams sent over the network.
#include "LyntKit/Datagram/VideoFragment.h"
#include "LyntKit/Wire/WireError.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lynt::VideoFragment fragment;
    try {
        fragment = lynt::VideoFragment::decode(lynt::BytesView(data, size));
    } catch (const lynt::WireError&) {
        return 0;
    }
    if (fragment.count == 0 || fragment.index >= fragment.count) std::abort();
    // Encoding gives the input back, but for the unused bits of the flag byte.
    lynt::Bytes encoded = fragment.encoded();
    if (encoded.size() != size) std::abort();
    encoded[8] = data[8];
    if (!std::equal(encoded.begin(), encoded.end(), data)) std::abort();
    return 0;
}
