/*
 * Reads the machine's network interfaces from three sources: getifaddrs for current addresses, the
 * sysfs folder for interfaces backed by a device, and an ethtool ioctl for permanent hardware
 * addresses. The ioctl is asked once for each name that the sysfs listing yields, so virtual
 * interfaces are not queried. Only a getifaddrs failure is reported as such; elsewhere what cannot
 * be read is left out of the result.
 */
#include "Platform/Linux/LinuxNetworkInterfaces.h"

#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::array<std::uint8_t, 4> ipv4Bytes(const sockaddr* address) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return bytes;
}

// Gives an empty string when the file is missing or unreadable, which callers treat as no value.
std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

constexpr int arphrdEther = 1;

} // namespace

std::optional<std::vector<InterfaceAddress>> LinuxNetworkInterfaces::addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> result;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        // The address is null for an interface that has none of its own to report.
        if (!entry->ifa_name || !entry->ifa_addr) continue;
        InterfaceAddress a;
        a.name = entry->ifa_name;
        a.isUp = entry->ifa_flags & IFF_UP;
        a.isLoopback = entry->ifa_flags & IFF_LOOPBACK;
        a.hasBroadcastFlag = entry->ifa_flags & IFF_BROADCAST;
        if (entry->ifa_addr->sa_family == AF_INET) {
            a.family = InterfaceAddress::Family::ipv4;
            a.ipv4 = ipv4Bytes(entry->ifa_addr);
            if (a.hasBroadcastFlag && entry->ifa_broadaddr && entry->ifa_broadaddr->sa_family == AF_INET)
                a.broadcast = ipv4Bytes(entry->ifa_broadaddr);
        } else if (entry->ifa_addr->sa_family == AF_PACKET) {
            a.family = InterfaceAddress::Family::link;
            auto* ll = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // The stated length can exceed the 8 bytes sll_addr holds, as with InfiniBand's
            // 20-byte addresses; the copy stops at the array's end.
            auto length = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
            a.linkAddress.assign(ll->sll_addr, ll->sll_addr + length);
        }
        // One entry per address, so an interface with a link and an IPv4 address appears twice.
        // Other families, such as IPv6, are listed without address bytes.
        result.push_back(std::move(a));
    }
    freeifaddrs(list);
    return result;
}

std::vector<PhysicalInterface> LinuxNetworkInterfaces::physicalInterfaces() {
    std::vector<PhysicalInterface> result;
    std::error_code error;
    // If the folder cannot be opened, the error overload gives an end iterator and the result is
    // empty.
    for (auto& entry : fs::directory_iterator(sysfs_, error)) {
        const auto dir = entry.path();
        // Virtual interfaces (loopback, bridges, tunnels, containers' veths) have no device.
        if (!fs::exists(dir / "device", error)) continue;
        PhysicalInterface i;
        i.name = dir.filename().string();
        // Tested before the type file, because Wi-Fi interfaces commonly report the Ethernet type
        // there too.
        if (fs::exists(dir / "wireless", error) || fs::exists(dir / "phy80211", error))
            i.type = PhysicalInterface::Type::wifi;
        else if (firstLine(dir / "type") == std::to_string(arphrdEther))
            i.type = PhysicalInterface::Type::ethernet;
        // The link's last part is the driver's name: a target ending in drivers/e1000e gives
        // "e1000e".
        auto driver = fs::read_symlink(dir / "device" / "driver", error);
        if (!error) i.displayName = driver.filename().string();
        error.clear();
        auto address = firstLine(dir / "address");
        if (!address.empty()) i.hardwareAddress = address;
        result.push_back(std::move(i));
    }
    std::sort(result.begin(), result.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return result;
}

std::map<std::string, std::array<std::uint8_t, 6>> LinuxNetworkInterfaces::permanentAddresses() {
    std::map<std::string, std::array<std::uint8_t, 6>> result;
    // Only a handle for the ioctl; nothing is sent through it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return result;
    for (auto& i : physicalInterfaces()) {
        // ifr_name holds IFNAMSIZ bytes with the terminator. A shorter name leaves at least one
        // zero from ifr{} to end it.
        if (i.name.size() >= IFNAMSIZ) continue;
        // struct ethtool_perm_addr: command, size, then `size` bytes of address.
        constexpr std::uint32_t room = 32;
        std::uint32_t request[2 + room / 4] = {ETHTOOL_GPERMADDR, room};
        static_assert(offsetof(ethtool_perm_addr, data) == 2 * sizeof(std::uint32_t));
        ifreq ifr{};
        std::memcpy(ifr.ifr_name, i.name.c_str(), i.name.size());
        ifr.ifr_data = reinterpret_cast<char*>(request);
        // The driver replaces the size with the real address length; anything but 6 bytes does not
        // fit the result.
        if (ioctl(fd, SIOCETHTOOL, &ifr) != 0 || request[1] != 6) continue;
        std::array<std::uint8_t, 6> bytes{};
        std::memcpy(bytes.data(), &request[2], 6);
        result[i.name] = bytes;
    }
    close(fd);
    return result;
}

} // namespace platform
