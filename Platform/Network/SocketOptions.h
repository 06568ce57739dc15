#pragma once

#include <chrono>

namespace platform {

// Socket options every TCP connection of the product carries.
struct TcpSocketOptions {
    bool noDelay = true;
    bool keepAlive = true;
    std::chrono::seconds keepAliveIdle{5};
    std::chrono::seconds keepAliveInterval{2};
    int keepAliveCount = 3;
    // DSCP code point of the traffic class (AF41, interactive video, is 34); negative leaves it unset.
    int dscp = 34;
    // Time allowed for an outgoing connection to be established.
    std::chrono::seconds connectionTimeout{8};
};

// Applies the options to an open socket (IPv4 or IPv6). Returns false when any option was refused;
// the socket stays usable either way.
bool applyTcpSocketOptions(int fd, const TcpSocketOptions& options);

} // namespace platform
