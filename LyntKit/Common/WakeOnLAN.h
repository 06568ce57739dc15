#pragma once

#include "Platform/Foundation/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Wake-on-LAN hardware addresses and magic packets, shared by host and device.
namespace lynt::WakeOnLAN {

using HardwareAddress = std::array<std::uint8_t, 6>;

// The UDP port a wake packet is sent to.
inline constexpr std::uint16_t port = 9;
// An address that some interfaces report in place of a real one; it counts as none.
inline constexpr HardwareAddress placeholder{0x02, 0, 0, 0, 0, 0};

// Six groups of exactly two hexadecimal digits separated by ":" or "-" (mixed allowed,
// empty groups dropped). The all-zero address and the placeholder give no value.
std::optional<HardwareAddress> hardwareAddress(std::string_view text);

// Two lowercase hexadecimal digits per byte, joined with ":".
std::string format(BytesView bytes);

// Six 0xFF bytes followed by the address sixteen times (102 bytes), or no value when the
// address does not parse.
std::optional<Bytes> magicPacket(std::string_view address);

} // namespace lynt::WakeOnLAN
