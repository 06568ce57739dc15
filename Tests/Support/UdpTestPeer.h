#pragma once

#include "Platform/Foundation/Bytes.h"
#include "Platform/Network/SocketAddress.h"

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// A device's UDP socket on loopback, bound to a free port. Non-blocking; the test drives the
// runtime while it waits.
class UdpTestPeer {
public:
    // "127.0.0.1" or "::1".
    explicit UdpTestPeer(const std::string& host = "127.0.0.1", int receiveBufferBytes = 0);
    ~UdpTestPeer();
    UdpTestPeer(const UdpTestPeer&) = delete;
    UdpTestPeer& operator=(const UdpTestPeer&) = delete;

    std::uint16_t port() const { return address_.port(); }
    const platform::SocketAddress& address() const { return address_; }
    int fd() const { return fd_; }

    void sendTo(std::uint16_t port, platform::BytesView datagram) const;
    void sendTo(const platform::SocketAddress& to, platform::BytesView datagram) const;

    struct Received {
        platform::Bytes datagram;
        platform::SocketAddress from;
    };
    std::optional<Received> receive() const;

private:
    int fd_ = -1;
    platform::SocketAddress address_;
};

} // namespace testsupport
