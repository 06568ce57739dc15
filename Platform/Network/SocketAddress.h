#pragma once

#include "Platform/Network/Endpoint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace platform {

// A numeric IP address with a port in binary form, as datagram flows are keyed (Endpoint is its
// text form for connections). An IPv4 peer is always held in
// IPv4 form, also when a dual-stack socket reports it as ::ffff:a.b.c.d, so one peer has one key.
class SocketAddress {
public:
    SocketAddress() = default;

    // From numeric text ("127.0.0.1", "::1", "fe80::1%2"); none for anything else.
    static std::optional<SocketAddress> numeric(std::string_view host, std::uint16_t port);
    // From a socket address as the kernel reports it; none for families other than IPv4 and IPv6.
    static std::optional<SocketAddress> fromSockaddr(const sockaddr* address, socklen_t length);

    bool isIPv4() const { return ipv4_; }
    bool isAny() const;
    std::uint16_t port() const { return port_; }
    std::uint32_t scopeID() const { return scope_; }
    // The address in numeric form: "192.168.1.20", "fe80::1".
    std::string host() const;
    // "192.168.1.20:7790" or "[fe80::1]:7790".
    std::string description() const;
    // The same peer in the connections' terms.
    Endpoint endpoint() const { return Endpoint{host(), port_, {}}; }

    // The address as a socket of `family` (AF_INET or AF_INET6) takes it: an IPv4 address becomes
    // ::ffff:a.b.c.d for an IPv6 socket. Returns the length, or 0 when the family cannot carry it.
    socklen_t toSockaddr(int family, sockaddr_storage& out) const;

    // The raw address: 4 bytes for IPv4, 16 for IPv6.
    const std::uint8_t* bytes() const { return bytes_.data(); }
    std::size_t byteCount() const { return ipv4_ ? 4 : 16; }

    bool operator==(const SocketAddress&) const = default;

    struct Hash {
        std::size_t operator()(const SocketAddress& address) const;
    };

private:
    bool ipv4_ = true;
    std::array<std::uint8_t, 16> bytes_{};
    std::uint16_t port_ = 0;
    std::uint32_t scope_ = 0;
};

} // namespace platform
