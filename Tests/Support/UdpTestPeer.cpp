/*
 * Sends and receives UDP datagrams for a test over a socket bound to a numeric host on a port the
 * kernel picks. The constructor reads the bound address back, and the port form of sendTo reuses
 * its host. Sends throw on failure, while receive polls once without waiting, so a test must let a
 * datagram arrive first or ask again.
 */
#include "Tests/Support/UdpTestPeer.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

UdpTestPeer::UdpTestPeer(const std::string& host, int receiveBufferBytes) {
    const auto local = platform::SocketAddress::numeric(host, 0);
    if (!local) throw std::invalid_argument("not a numeric address: " + host);
    const int family = local->isIPv4() ? AF_INET : AF_INET6;
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::system_category(), "socket");
    // The forced option may exceed the system's limit but needs privilege; the plain one, tried
    // next, is capped at that limit.
    if (receiveBufferBytes > 0 &&
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes, sizeof receiveBufferBytes) != 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    sockaddr_storage address{};
    const socklen_t length = local->toSockaddr(family, address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        // close may overwrite errno, so the bind error is kept first. The destructor does not run
        // when the constructor throws, so the socket is closed here.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::system_category(), "bind");
    }
    socklen_t boundLength = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &boundLength);
    address_ = *platform::SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&address), boundLength);
}

UdpTestPeer::~UdpTestPeer() {
    if (fd_ >= 0) ::close(fd_);
}

void UdpTestPeer::sendTo(std::uint16_t port, platform::BytesView datagram) const {
    auto to = platform::SocketAddress::numeric(address_.host(), port);
    sendTo(*to, datagram);
}

void UdpTestPeer::sendTo(const platform::SocketAddress& to, platform::BytesView datagram) const {
    sockaddr_storage address{};
    const socklen_t length = to.toSockaddr(address_.isIPv4() ? AF_INET : AF_INET6, address);
    if (::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), length) < 0) {
        throw std::system_error(errno, std::system_category(), "sendto");
    }
}

std::optional<UdpTestPeer::Received> UdpTestPeer::receive() const {
    // Larger than any UDP payload, so no datagram is cut short.
    platform::Bytes buffer(65536);
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t size = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // An empty datagram has size 0 and is still returned; an error, including nothing waiting,
    // gives none.
    if (size < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(size));
    return Received{std::move(buffer), *platform::SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLength)};
}

} // namespace testsupport
