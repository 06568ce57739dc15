#include "Platform/Network/SocketOptions.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {
namespace {

bool setInt(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

} // namespace

bool applyTcpSocketOptions(int fd, const TcpSocketOptions& options) {
    bool ok = true;
    ok &= setInt(fd, IPPROTO_TCP, TCP_NODELAY, options.noDelay ? 1 : 0);
    ok &= setInt(fd, SOL_SOCKET, SO_KEEPALIVE, options.keepAlive ? 1 : 0);
    if (options.keepAlive) {
        ok &= setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, int(options.keepAliveIdle.count()));
        ok &= setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, int(options.keepAliveInterval.count()));
        ok &= setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, options.keepAliveCount);
        // Linux sends no keep-alive probe while sent data is unacknowledged, which a stream
        // almost always has: without a user time-out a peer that vanished mid-stream would be
        // noticed only when retransmission gives up, a quarter of an hour later. The same limit
        // the probes give an idle connection applies to one that is sending.
        const auto limit = options.keepAliveIdle + options.keepAliveInterval * options.keepAliveCount;
        ok &= setInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT,
                     int(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
    }
    if (options.dscp >= 0) {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        const int tos = options.dscp << 2;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.ss_family == AF_INET6) {
            ok &= setInt(fd, IPPROTO_IPV6, IPV6_TCLASS, tos);
            // A dual-stack socket may carry IPv4 traffic too; the IPv4 option may be refused there.
            setInt(fd, IPPROTO_IP, IP_TOS, tos);
        } else {
            ok &= setInt(fd, IPPROTO_IP, IP_TOS, tos);
        }
    }
    return ok;
}

} // namespace platform
