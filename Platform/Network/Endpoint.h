#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/socket.h>

namespace platform {

// Where the other end of a connection is: a host address and port, or a Unix socket path.
struct Endpoint {
    std::string host; // numeric address; IPv4 peers in plain IPv4 form, never ::ffff:a.b.c.d
    std::uint16_t port = 0;
    std::string path; // Unix sockets only

    bool operator==(const Endpoint&) const = default;

    // "192.168.1.20:7790", "[fe80::1]:7790" or the socket path.
    std::string description() const;

    // From a socket address as the kernel reports it; none for families other than IPv4, IPv6, Unix.
    static std::optional<Endpoint> fromSocketAddress(const sockaddr* address, socklen_t length);
};

} // namespace platform
