#include "Host/System/NetworkInterfaces.h"
#include "Host/System/PowerSettings.h"
#include "Tests/Support/SimDesktopFixture.h"

using namespace platform;
using host::NetworkInterfaces;
using Type = PhysicalInterface::Type;

namespace {

class WakeTargetsTest : public testsupport::SimDesktopFixture {
protected:
    void ipv4(const std::string& name, std::array<std::uint8_t, 4> address, bool up = true) {
        InterfaceAddress a{name, InterfaceAddress::Family::ipv4, up, false, true, address,
                           std::array<std::uint8_t, 4>{address[0], address[1], address[2], 255}, {}};
        world().interfaceAddresses->push_back(a);
    }
    // The entry is marked as not up, yet the tests expect its bytes to be used: being up matters
    // for the IPv4 entries.
    void link(const std::string& name, std::vector<std::uint8_t> bytes) {
        world().interfaceAddresses->push_back({name, InterfaceAddress::Family::link, false, false, false, {}, {}, bytes});
    }
    void port(const std::string& name, Type type, std::optional<std::string> hardware = {}, std::string driver = "e1000e") {
        world().physicalInterfaces.push_back({name, type, driver, hardware});
    }
    // A failed reading is described like an empty list, so callers need not check first.
    std::string described() { return NetworkInterfaces::describe(NetworkInterfaces::collect().value_or(std::vector<NetworkInterfaces::Entry>{})); }
};

TEST_F(WakeTargetsTest, PrivateWifiAddressComesFirstThenTheBurnedInOne) {
    port("wlan0", Type::wifi, "A4:83:E7:00:00:01", "iwlwifi");
    // In 0x36 the bit 0x02 is set, which marks a locally assigned address, as private Wi-Fi
    // addresses are. The burned-in 0xa4 has it clear. Both targets share the one IPv4 address.
    link("wlan0", {0x36, 0x11, 0x22, 0x33, 0x44, 0x55});
    ipv4("wlan0", {192, 168, 1, 20});
    world().permanentAddresses["wlan0"] = {0xa4, 0x83, 0xe7, 0, 0, 1};

    auto targets = NetworkInterfaces::wakeTargets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], (lynt::WakeTarget{"36:11:22:33:44:55", "192.168.1.255", "192.168.1.20"}));
    EXPECT_EQ(targets[1].hardwareAddress, "a4:83:e7:00:00:01");
    EXPECT_EQ(described(), "wlan0 36:11:22:33:44:55 192.168.1.20 (broadcast 192.168.1.255); "
                           "wlan0 a4:83:e7:00:00:01 192.168.1.20 (broadcast 192.168.1.255) "
                           "[permanent, differs from the current one]");
}

TEST_F(WakeTargetsTest, EqualAddressesGiveOneTarget) {
    // One address is given three ways, here as upper-case text with dashes and below twice as
    // bytes. It must not turn into a second target.
    port("eth0", Type::ethernet, "00-1B-21-AA-BB-CC");
    link("eth0", {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc});
    world().permanentAddresses["eth0"] = {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc};
    EXPECT_EQ(NetworkInterfaces::wakeTargets().size(), 1u);
}

TEST_F(WakeTargetsTest, OrderLimitsAndWhatNeverCounts) {
    // Down (no IPv4) sorts after every interface with IPv4; names sort as text.
    port("eth9", Type::ethernet, "00:00:00:00:00:09");
    port("eth10", Type::ethernet, "00:00:00:00:00:10");
    port("eth2", Type::ethernet, "00:00:00:00:00:02");
    port("eth1", Type::ethernet, "00:00:00:00:00:01");
    port("eth0", Type::ethernet, "00:00:00:00:00:00"); // all zeros: no address at all
    // Like eth9 this is an Ethernet port with IPv4, but its driver keeps it out. The next port is
    // left out for its type.
    port("tb0", Type::ethernet, "00:00:00:00:00:77", "Thunderbolt-net");
    port("wwan0", Type::other, "00:00:00:00:00:88");
    link("docker0", {0, 0, 0, 0, 0, 0x42}); // not a physical interface
    ipv4("eth9", {10, 0, 0, 9});
    ipv4("eth10", {10, 0, 0, 10});
    ipv4("eth2", {10, 0, 0, 2}, false); // down: its IPv4 does not count
    ipv4("tb0", {10, 0, 0, 77});
    link("eth2", {0x02, 0, 0, 0, 0, 0}); // placeholder

    // With IPv4 come eth10 and eth9, as "1" sorts before "9", then eth0, eth1 and eth2 without.
    // The limit of four applies before eth0 is dropped, so three entries remain and eth2 does not
    // move up.
    auto entries = *NetworkInterfaces::collect();
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    // The four interfaces are eth10, eth9, eth0 and eth1; eth0 has no usable address, and eth2
    // comes fifth.
    EXPECT_EQ(names, (std::vector<std::string>{"eth10", "eth9", "eth1"}));
    EXPECT_FALSE(entries[2].target.address);
    EXPECT_FALSE(entries[2].target.broadcast);
    EXPECT_NE(described().find("; eth1 00:00:00:00:00:01 no IPv4"), std::string::npos);
}

TEST_F(WakeTargetsTest, NothingToReport) {
    // No list at all means the reading failed, and collect() says so with an empty optional.
    // wakeTargets() returns an empty list both then and for a list without entries.
    world().interfaceAddresses.reset();
    EXPECT_FALSE(NetworkInterfaces::collect());
    EXPECT_TRUE(NetworkInterfaces::wakeTargets().empty());
    world().interfaceAddresses = std::vector<InterfaceAddress>{};
    EXPECT_TRUE(NetworkInterfaces::wakeTargets().empty());

    // Loopback has an IPv4 address but no physical port, so it yields no target.
    ipv4("lo", {127, 0, 0, 1});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(NetworkInterfaces::wakeTargets().empty());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("host: wake targets: none\n"), std::string::npos);
}

// The first line whose name is exactly "womp" and which has a value decides, so 0 followed by 1 is
// false. A "womp" without a value is passed over, "wompy" is another name, tabs count as spaces,
// and the last line needs no newline. No match means unknown, not off.
TEST(PowerSettings, WompLine) {
    struct Case {
        const char* output;
        std::optional<bool> expected;
    } cases[] = {
        {"System-wide power settings:\nCurrently in use:\n standby 1\n\t womp \t 1\n", true},
        {" womp 0\n womp 1\n", false},
        {"womp\nwomp 1\n", true},
        {" wompy 1\n", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe womp 1\n", std::nullopt},
        {"x\n\n\nwomp 1", true},
    };
    for (auto& c : cases) EXPECT_EQ(host::PowerSettings::parseWakeForNetwork(c.output), c.expected) << c.output;
}

TEST_F(WakeTargetsTest, WakeForNetworkRunsPmset) {
    world().commandResults["/usr/bin/pmset"] = {" womp 1\n", 0};
    EXPECT_EQ(host::PowerSettings::wakeForNetwork(), true);
    EXPECT_EQ(world().commands.back().arguments, (std::vector<std::string>{"-g"}));
    // The command has to be waited for, because its output is the answer.
    EXPECT_TRUE(world().commands.back().waited);
    // Now pmset can't be started. The prepared result is still there, but the answer must become
    // unknown rather than false.
    world().launchablePaths.clear();
    EXPECT_EQ(host::PowerSettings::wakeForNetwork(), std::nullopt);
}

} // namespace
