/*
 * Turns kernel socket addresses into comparable endpoints and endpoints into display text.
 * fromSocketAddress picks a branch by address family and checks the length before copying the
 * structure. IP peers fill host and port, Unix peers fill only path, and description relies on
 * that split to choose its form.
 */
#include "Platform/Network/Endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform {

std::string Endpoint::description() const {
    // A path wins over a host; with both empty the result is an empty string.
    if (!path.empty() || host.empty()) return path;
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::optional<Endpoint> Endpoint::fromSocketAddress(const sockaddr* address, socklen_t length) {
    if (!address || length < socklen_t(sizeof(sa_family_t))) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    Endpoint endpoint;
    switch (address->sa_family) {
    case AF_INET: {
        if (length < socklen_t(sizeof(sockaddr_in))) return std::nullopt;
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        endpoint.host = text;
        endpoint.port = ntohs(v4.sin_port);
        return endpoint;
    }
    case AF_INET6: {
        if (length < socklen_t(sizeof(sockaddr_in6))) return std::nullopt;
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        }
        endpoint.host = text;
        endpoint.port = ntohs(v6.sin6_port);
        return endpoint;
    }
    case AF_UNIX: {
        sockaddr_un un{};
        std::memcpy(&un, address, std::min<std::size_t>(length, sizeof un));
        const std::size_t offset = offsetof(sockaddr_un, sun_path);
        // An unnamed socket reports only the family, so size is 0 and the path stays empty. The
        // bound also stops strnlen when the path fills sun_path without a terminator.
        const std::size_t size = length > offset ? std::min<std::size_t>(length - offset, sizeof un.sun_path) : 0;
        endpoint.path.assign(un.sun_path, ::strnlen(un.sun_path, size));
        return endpoint;
    }
    default:
        return std::nullopt;
    }
}

} // namespace platform
