#pragma once

#include <cstdint>
#include <optional>

namespace lynt {

// The kind byte that opens the sealed body of every media datagram.
enum class DatagramKind : std::uint8_t {
    videoFragment = 1, // host: one encoded VideoFragment
    audio = 2,         // host: one AudioPacket in its binary form
    hello = 3,         // device
    keepalive = 4,     // device
    helloAck = 5,      // host: empty
};

// 1 to 5 name a kind; 0 and 6 to 255 none.
constexpr std::optional<DatagramKind> datagramKind(std::uint8_t raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<DatagramKind>(raw);
}

} // namespace lynt
