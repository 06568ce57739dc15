// Reading arbitrary text as a pairing link. Whatever reads as a link must build back into a
// link that reads the same.
#include "LyntKit/Channel/PairingLink.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto link = lynt::PairingLink::parse(text);
    if (link && lynt::PairingLink::parse(link->url()) != link) __builtin_trap();
    return 0;
}
