#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One entry of the interface address list (getifaddrs).
struct InterfaceAddress {
    enum class Family { ipv4, link, other };

    std::string name;
    Family family = Family::other;
    bool isUp = false;
    bool isLoopback = false;
    bool hasBroadcastFlag = false;
    // IPv4: the address and broadcast address, in network byte order.
    std::optional<std::array<std::uint8_t, 4>> ipv4;
    std::optional<std::array<std::uint8_t, 4>> broadcast;
    // Link layer: the hardware address now in use.
    std::vector<std::uint8_t> linkAddress;
};

// A network interface as the system configuration describes it.
struct PhysicalInterface {
    enum class Type { ethernet, wifi, other };

    std::string name;
    Type type = Type::other;
    // A name for people; on Linux the kernel driver's name (for example "thunderbolt-net").
    std::string displayName;
    // The hardware address as the system reports it, in text.
    std::optional<std::string> hardwareAddress;
};

// The machine's network interfaces.
class NetworkInterfaceSource {
public:
    virtual ~NetworkInterfaceSource() = default;
    // Nothing when the list cannot be read.
    virtual std::optional<std::vector<InterfaceAddress>> addresses() = 0;
    // Hardware network interfaces (no virtual ones: no loopback, bridges, tunnels).
    virtual std::vector<PhysicalInterface> physicalInterfaces() = 0;
    // Interface name to the permanent (burned-in) hardware address.
    virtual std::map<std::string, std::array<std::uint8_t, 6>> permanentAddresses() = 0;
};

} // namespace platform
