// The host's answer to an arbitrary frame 1: always a reply or a two-byte rejection, never an
// exception or a crash.
#include "LyntKit/Channel/HandshakeWire.h"
#include "LyntKit/Channel/HostHandshake.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto key = platform::X25519PrivateKey::generate();
    lynt::HostHandshake host(key, {"host", "Mac"}, [] { return lynt::PairingTicket{"123456", 1}; });
    const auto outcome = host.receiveFirst(platform::BytesView(data, size));
    if (std::holds_alternative<lynt::HostHandshake::Done>(outcome)) __builtin_trap();
    if (const auto* reject = std::get_if<lynt::HostHandshake::Reject>(&outcome)) {
        if (reject->bytes != lynt::HandshakeWire::rejection(reject->rejection)) __builtin_trap();
    }
    return 0;
}
