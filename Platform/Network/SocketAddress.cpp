/*
 * Keeps an IP address, port and scope in one normalized form and converts it to and from text and
 * socket structures. IPv4 occupies the first four bytes of bytes_, and IPv4-mapped IPv6 input is
 * folded into that same form, so one peer has one representation whichever socket reported it.
 * Text parsing hands IPv6 to fromSockaddr to share that folding, and toSockaddr reverses it when
 * an IPv6 socket needs the address.
 */
#include "Platform/Network/SocketAddress.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {
namespace {

// Compared with the first 12 bytes of incoming IPv6 addresses, and written back in front of IPv4
// bytes by toSockaddr.
constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

} // namespace

std::optional<SocketAddress> SocketAddress::numeric(std::string_view host, std::uint16_t port) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(host);
    SocketAddress address;
    address.port_ = port;
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memcpy(address.bytes_.data(), &v4, 4);
        return address;
    }
    std::string bare = text;
    std::uint32_t scope = 0;
    // inet_pton takes no zone, so it is split off first: "fe80::1%3" becomes fe80::1 with scope 3,
    // while "fe80::1%eth0" looks up the interface's index.
    if (const auto percent = text.find('%'); percent != std::string::npos) {
        bare = text.substr(0, percent);
        const std::string zone = text.substr(percent + 1);
        if (zone.empty()) return std::nullopt;
        if (std::all_of(zone.begin(), zone.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // Nine digits reach at most 999999999, which fits 32 bits, so stoul cannot throw and
            // the cast loses nothing.
            if (zone.size() > 9) return std::nullopt;
            scope = static_cast<std::uint32_t>(std::stoul(zone));
        } else {
            scope = if_nametoindex(zone.c_str());
            // Index 0 means that no interface has this name.
            if (scope == 0) return std::nullopt;
        }
    }
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_scope_id = scope;
    if (inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
    return fromSockaddr(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

std::optional<SocketAddress> SocketAddress::fromSockaddr(const sockaddr* raw, socklen_t length) {
    if (raw == nullptr) return std::nullopt;
    SocketAddress address;
    if (raw->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in v4;
        std::memcpy(&v4, raw, sizeof v4);
        std::memcpy(address.bytes_.data(), &v4.sin_addr, 4);
        address.port_ = ntohs(v4.sin_port);
        return address;
    }
    if (raw->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6;
        std::memcpy(&v6, raw, sizeof v6);
        address.port_ = ntohs(v6.sin6_port);
        // The mapped form returns early, leaving the address marked as IPv4 and without a scope.
        if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), v6.sin6_addr.s6_addr)) {
            std::memcpy(address.bytes_.data(), v6.sin6_addr.s6_addr + 12, 4);
            return address;
        }
        address.ipv4_ = false;
        std::memcpy(address.bytes_.data(), v6.sin6_addr.s6_addr, 16);
        address.scope_ = v6.sin6_scope_id;
        return address;
    }
    return std::nullopt;
}

bool SocketAddress::isAny() const {
    return std::all_of(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(byteCount()),
                       [](std::uint8_t b) { return b == 0; });
}

std::string SocketAddress::host() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(ipv4_ ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
    std::string out(text);
    // The scope is printed as a number even if it was parsed from an interface name, and numeric
    // accepts that form again.
    if (!ipv4_ && scope_ != 0) out += "%" + std::to_string(scope_);
    return out;
}

std::string SocketAddress::description() const {
    return ipv4_ ? host() + ":" + std::to_string(port_) : "[" + host() + "]:" + std::to_string(port_);
}

// Returns the length written to out, or 0 when the address has no form in the requested family.
// IPv6 cannot be given to an IPv4 socket, but IPv4 can be given to an IPv6 one in mapped form.
socklen_t SocketAddress::toSockaddr(int family, sockaddr_storage& out) const {
    std::memset(&out, 0, sizeof out);
    if (family == AF_INET) {
        if (!ipv4_) return 0;
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port_);
        std::memcpy(&v4.sin_addr, bytes_.data(), 4);
        std::memcpy(&out, &v4, sizeof v4);
        return sizeof v4;
    }
    if (family == AF_INET6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port_);
        if (ipv4_) {
            std::memcpy(v6.sin6_addr.s6_addr, mappedPrefix.data(), mappedPrefix.size());
            std::memcpy(v6.sin6_addr.s6_addr + 12, bytes_.data(), 4);
        } else {
            std::memcpy(v6.sin6_addr.s6_addr, bytes_.data(), 16);
            v6.sin6_scope_id = scope_;
        }
        std::memcpy(&out, &v6, sizeof v6);
        return sizeof v6;
    }
    return 0;
}

std::size_t SocketAddress::Hash::operator()(const SocketAddress& address) const {
    // FNV-1a over the fields that make up equality.
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&](std::uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
    mix(address.ipv4_ ? 4 : 6);
    for (std::size_t i = 0; i < address.byteCount(); ++i) mix(address.bytes_[i]);
    // The port goes in high byte first: 7790 is mixed as 0x1e, then 0x6e.
    mix(static_cast<std::uint8_t>(address.port_ >> 8));
    mix(static_cast<std::uint8_t>(address.port_));
    // The scope counts too, because the same link-local address on two interfaces names two
    // different peers.
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(address.scope_ >> shift));
    return static_cast<std::size_t>(hash);
}

} // namespace platform
