// The host's answer to an arbitrary frame 3 after a genuine frame 1 (the first input byte picks
// pairing or reconnecting): a rejection or, only for a genuine device, done.
#include "LyntKit/Channel/DeviceHandshake.h"
#include "LyntKit/Channel/HostHandshake.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto hostKey = platform::X25519PrivateKey::generate();
    static const auto deviceKey = platform::X25519PrivateKey::generate();
    if (size == 0) return 0;
    const bool pairing = data[0] & 1;
    lynt::DeviceHandshake::Mode mode = lynt::DeviceHandshake::Reconnect{[](const auto&, const auto&) { return true; }};
    if (pairing) mode = lynt::DeviceHandshake::Pair{"123456"};
    lynt::DeviceHandshake device(deviceKey, {"d", "iPad", "iPad"}, std::move(mode));
    lynt::HostHandshake host(hostKey, {"host", "Mac"}, [] { return lynt::PairingTicket{"123456", 1}; });
    if (!std::holds_alternative<lynt::HostHandshake::Reply>(host.receiveFirst(device.start()))) __builtin_trap();
    const auto outcome = host.receiveFinal(platform::BytesView(data + 1, size - 1));
    if (std::holds_alternative<lynt::HostHandshake::Reply>(outcome)) __builtin_trap();
    return 0;
}
