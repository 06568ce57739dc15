#include "LyntKit/Common/LyntNetwork.h"
#include "LyntKit/Wire/HostState.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace lynt;

TEST(LyntNetwork, TcpParametersOfTheControlConnection) {
    const auto p = LyntNetwork::tcpParameters();
    EXPECT_FALSE(p.tls);
    EXPECT_TRUE(p.noDelay);
    EXPECT_TRUE(p.keepAlive);
    EXPECT_EQ(p.keepAliveIdle, std::chrono::seconds(5));
    EXPECT_EQ(p.keepAliveInterval, std::chrono::seconds(2));
    EXPECT_EQ(p.keepAliveCount, 3);
    EXPECT_EQ(p.connectionTimeout, std::chrono::seconds(8));
    EXPECT_TRUE(p.peerToPeer);
    EXPECT_EQ(p.serviceClass, LyntNetwork::ServiceClass::interactiveVideo);

    const auto u = LyntNetwork::udpParameters();
    EXPECT_FALSE(u.dtls);
    EXPECT_TRUE(u.peerToPeer);
    EXPECT_EQ(u.serviceClass, LyntNetwork::ServiceClass::interactiveVideo);
}

TEST(LyntNetwork, TcpParametersReachANativeSocket) {
    const auto options = LyntNetwork::tcpParameters().socketOptions();
    EXPECT_EQ(options.dscp, 34);
    EXPECT_EQ(options.connectionTimeout, std::chrono::seconds(8));

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::applyTcpSocketOptions(fd, options));
    const auto get = [fd](int level, int name) {
        // Starts at -1 because the result of getsockopt is not checked here: a failed call leaves
        // -1, which matches none of the expected values.
        int value = -1;
        socklen_t length = sizeof value;
        ::getsockopt(fd, level, name, &value, &length);
        return value;
    };
    EXPECT_EQ(get(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 2);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), 3);
    // DSCP fills the upper six bits of the TOS byte, so 34 is read back as 34 << 2 = 136.
    EXPECT_EQ(get(IPPROTO_IP, IP_TOS), 34 << 2);
    ::close(fd);

    auto bestEffort = LyntNetwork::tcpParameters();
    bestEffort.serviceClass = LyntNetwork::ServiceClass::bestEffort;
    // DSCP values run from 0 to 63, so a negative number cannot be confused with a real marking.
    EXPECT_LT(bestEffort.socketOptions().dscp, 0);
}

TEST(HostState, RawValuesRoundTripAndAreCaseSensitive) {
    const std::pair<HostState, std::string_view> cases[] = {
        {HostState::ready, "ok"},
        {HostState::notAccepting, "off"},
        {HostState::inUse, "busy"},
        {HostState::needsPermissions, "perm"},
    };
    for (const auto& [state, raw] : cases) {
        EXPECT_EQ(rawValue(state), raw);
        EXPECT_EQ(hostStateFromRawValue(raw), state);
    }
    // Matching is exact: "ready" is the enumerator's name rather than its raw value "ok", and
    // "busy " fails on its trailing space.
    for (std::string_view bad : {"BUSY", "Busy", "", "ready", "busy "}) {
        EXPECT_EQ(hostStateFromRawValue(bad), std::nullopt) << bad;
    }
}

} // namespace
