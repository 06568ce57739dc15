/*
 * Checks that numeric address text is parsed without name lookup and that IPv4 has one canonical
 * form, even when it arrives mapped into IPv6. Text goes in through numeric, out through
 * description, and to and from the socket API through toSockaddr and fromSockaddr. Equality and
 * hash must agree on both forms, or one peer could occupy two entries in a hash table.
 */
#include "Platform/Network/SocketAddress.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

using platform::SocketAddress;

namespace {

TEST(SocketAddress, NumericForms) {
    struct Case {
        const char* text;
        bool valid;
        bool ipv4;
        const char* description;
    };
    const Case cases[] = {
        {"127.0.0.1", true, true, "127.0.0.1:7790"},
        {"::ffff:192.168.1.20", true, true, "192.168.1.20:7790"},
        {"::1", true, false, "[::1]:7790"},
        {"fe80::1%3", true, false, "[fe80::1%3]:7790"},
        {"::", true, false, "[::]:7790"},
        {"localhost", false, false, ""},
        {"1.2.3", false, false, ""},
        {"fe80::1%", false, false, ""},
        {"", false, false, ""},
    };
    for (const auto& c : cases) {
        const auto address = SocketAddress::numeric(c.text, 7790);
        ASSERT_EQ(address.has_value(), c.valid) << c.text;
        // Rejected text has no address to inspect; the assertion above has already confirmed that
        // this was expected.
        if (!address) continue;
        EXPECT_EQ(address->isIPv4(), c.ipv4) << c.text;
        EXPECT_EQ(address->description(), c.description);
        EXPECT_EQ(address->endpoint().description(), c.description);
    }
}

TEST(SocketAddress, MappedPeersHaveOneKeyWithTheirIPv4Form) {
    const auto v4 = *SocketAddress::numeric("10.0.0.7", 5000);
    sockaddr_storage raw{};
    ASSERT_EQ(v4.toSockaddr(AF_INET6, raw), sizeof(sockaddr_in6));
    const auto back = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&raw), sizeof(sockaddr_in6));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v4);
    EXPECT_EQ(SocketAddress::Hash{}(*back), SocketAddress::Hash{}(v4));
    EXPECT_NE(*SocketAddress::numeric("10.0.0.7", 5001), v4);
    // A real IPv6 address has no IPv4 form, which is reported as length 0.
    EXPECT_EQ(SocketAddress::numeric("fe80::1", 1)->toSockaddr(AF_INET, raw), 0u);
    EXPECT_TRUE(SocketAddress::numeric("0.0.0.0", 0)->isAny());
}

} // namespace
