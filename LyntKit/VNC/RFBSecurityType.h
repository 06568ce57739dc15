#pragma once

#include <cstdint>
#include <string>

// RFB security-type numbers.
namespace lynt::RFBSecurityType {

inline constexpr std::uint8_t none = 1;
inline constexpr std::uint8_t vncAuth = 2;
inline constexpr std::uint8_t appleRemoteDesktop = 30;

// A display name for any security-type byte ("type 7" for one without a name).
std::string name(std::uint8_t type);

} // namespace lynt::RFBSecurityType
