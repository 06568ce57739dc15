#pragma once

#include "Platform/Desktop/NetworkInterfaceSource.h"

#include <filesystem>

namespace platform {

// The machine's real interfaces: the address list from getifaddrs, the hardware interfaces from
// sysfs (an interface with a device behind it; Wi-Fi when it has a wireless or phy80211 entry,
// Ethernet when its link type is Ethernet) and the permanent addresses from the ethtool ioctl.
class LinuxNetworkInterfaces : public NetworkInterfaceSource {
public:
    explicit LinuxNetworkInterfaces(std::filesystem::path sysfsNet = "/sys/class/net") : sysfs_(std::move(sysfsNet)) {}

    std::optional<std::vector<InterfaceAddress>> addresses() override;
    std::vector<PhysicalInterface> physicalInterfaces() override;
    std::map<std::string, std::array<std::uint8_t, 6>> permanentAddresses() override;

private:
    std::filesystem::path sysfs_;
};

} // namespace platform
