// Hardware-address text arrives in host info from the network.
#include "LyntKit/Common/WakeOnLAN.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto address = lynt::WakeOnLAN::hardwareAddress(text);
    if (!address) {
        if (lynt::WakeOnLAN::magicPacket(text)) {
            std::abort();
        }
        return 0;
    }
    // The canonical form reads back to the same bytes.
    const std::string formatted = lynt::WakeOnLAN::format(*address);
    if (formatted.size() != 17 || lynt::WakeOnLAN::hardwareAddress(formatted) != address) {
        std::abort();
    }
    const auto packet = lynt::WakeOnLAN::magicPacket(text);
    if (!packet || packet->size() != 102) {
        std::abort();
    }
    return 0;
}
