/*
 * Applies the default TCP options to a fresh IPv4 and a fresh IPv6 socket and reads them back from
 * the kernel. Most options are shared by the two families, but the DSCP marking is set through a
 * different socket option for each.
 */
#include "Platform/Network/SocketOptions.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int getInt(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

} // namespace

TEST(SocketOptions, AppliesEveryOptionOnBothFamilies) {
    for (int family : {AF_INET, AF_INET6}) {
        const int fd = ::socket(family, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        if (family == AF_INET6) {
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            // The zeroed structure means address :: and port 0, so the kernel picks a free port
            // and parallel runs do not collide.
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        }
        // Empty braces select the default options, which the values below spell out.
        EXPECT_TRUE(platform::applyTcpSocketOptions(fd, {}));
        EXPECT_EQ(getInt(fd, IPPROTO_TCP, TCP_NODELAY), 1);
        EXPECT_EQ(getInt(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(getInt(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
        EXPECT_EQ(getInt(fd, IPPROTO_TCP, TCP_KEEPINTVL), 2);
        EXPECT_EQ(getInt(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
        // Unacknowledged data is given up on after as long as the probes take: 5 s, then 3 × 2 s.
        EXPECT_EQ(getInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 11000);
        if (family == AF_INET6) {
            // IPv6 carries the marking in its traffic class, laid out like the IPv4 TOS byte: 34
            // << 2 = 136.
            EXPECT_EQ(getInt(fd, IPPROTO_IPV6, IPV6_TCLASS), 34 << 2);
        } else {
            EXPECT_EQ(getInt(fd, IPPROTO_IP, IP_TOS), 34 << 2);
        }
        ::close(fd);
    }
}
