/*
 * Runs the Linux backends against the real system where that is predictable, and against a built
 * folder tree where it is not. The command tests separate three outcomes: no result when the
 * command cannot start, a result with an exit status when it ends, and a result without one when
 * the time limit kills it. The interface tests read the machine's own addresses, then classify
 * interfaces from a temporary sysfs.
 */
#include "Platform/Linux/CommandRunner.h"
#include "Platform/Linux/LinuxNetworkInterfaces.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace platform;
namespace fs = std::filesystem;

namespace {

TEST(CommandRunner, RunsByAbsolutePathWithArgumentsAndNoShell) {
    // A shell would expand $HOME and end the command at the semicolon; the expected output has
    // both unchanged, as plain argument text.
    auto result = CommandRunner::run("/bin/echo", {"womp", "$HOME;", "1"}, std::chrono::seconds(10));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->standardOutput, "womp $HOME; 1\n");
    EXPECT_EQ(result->exitStatus, 0);
    EXPECT_EQ(CommandRunner::run("/bin/false", {}, std::chrono::seconds(10))->exitStatus, 1);
    EXPECT_FALSE(CommandRunner::run("echo", {"relative"}, std::chrono::seconds(10)));
    EXPECT_FALSE(CommandRunner::run("/nonexistent/pmset", {"-g"}, std::chrono::seconds(10)));
    EXPECT_FALSE(CommandRunner::launch("/nonexistent/pmset", {"displaysleepnow"}));
    EXPECT_TRUE(CommandRunner::launch("/bin/echo", {"x"}));
}

TEST(CommandRunner, KillsACommandAtItsTimeLimit) {
    auto result = CommandRunner::run("/bin/sleep", {"30"}, std::chrono::milliseconds(100));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->exitStatus);
    // Closing its output early does not take a command past the limit.
    result = CommandRunner::run("/bin/sh", {"-c", "exec >&-; sleep 30"}, std::chrono::milliseconds(100));
    // The shell closes its standard output at once but lives on, so the end of output must not be
    // taken for the end of the process: the limit still has to apply while waiting for the exit.
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->exitStatus);
}

TEST(CommandRunner, KeepsAtMostTheOutputLimit) {
    // echo writes eleven bytes with its line break; the first four are kept.
    auto result = CommandRunner::run("/bin/echo", {"0123456789"}, std::chrono::seconds(10), 4);
    EXPECT_EQ(result->standardOutput, "0123");
}

TEST(LinuxNetworkInterfaces, AddressListHasLoopback) {
    LinuxNetworkInterfaces interfaces;
    auto addresses = interfaces.addresses();
    ASSERT_TRUE(addresses);
    bool loopback = false;
    for (auto& a : *addresses)
        if (a.family == InterfaceAddress::Family::ipv4 && a.isLoopback)
            loopback = loopback || (a.ipv4 == std::array<std::uint8_t, 4>{127, 0, 0, 1});
    EXPECT_TRUE(loopback);
    for (auto& i : interfaces.physicalInterfaces()) EXPECT_NE(i.name, "lo");
}

TEST(LinuxNetworkInterfaces, PhysicalInterfacesFromSysfs) {
    testsupport::TemporaryFolder sysfs;
    // Mirrors the kernel's layout: "device" is a link to the device folder, whose "driver" link
    // ends in the driver's name. An interface made without a device gets neither link, as with
    // virtual ones.
    auto make = [&](const std::string& name, const std::string& type, const std::string& address, bool device,
                    bool wireless, const std::string& driver) {
        fs::create_directories(sysfs / name);
        std::ofstream(sysfs / name / "type") << type << "\n";
        std::ofstream(sysfs / name / "address") << address << "\n";
        if (device) {
            fs::create_directories(sysfs / "devices" / name / "drivers" / driver);
            fs::create_directories(sysfs / "devices" / name / "dev");
            fs::create_directory_symlink(sysfs / "devices" / name / "drivers" / driver, sysfs / "devices" / name / "dev" / "driver");
            fs::create_directory_symlink(sysfs / "devices" / name / "dev", sysfs / name / "device");
        }
        if (wireless) fs::create_directories(sysfs / name / "wireless");
    };
    make("wlp2s0", "1", "a4:83:e7:00:00:01", true, true, "iwlwifi");
    make("enp3s0", "1", "00:1b:21:aa:bb:cc", true, false, "e1000e");
    make("docker0", "1", "02:42:00:00:00:01", false, false, "");
    make("wwan0", "519", "", true, false, "qmi_wwan");
    fs::remove_all(sysfs / "devices" / "docker0");

    LinuxNetworkInterfaces interfaces(sysfs.path());
    auto list = interfaces.physicalInterfaces();
    // docker0 has no device link and is left out. The rest come back in name order, not in the
    // order made: enp3s0, wlp2s0, wwan0. The first two share type 1, and the wireless folder makes
    // the second wifi.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "enp3s0");
    EXPECT_EQ(list[0].type, PhysicalInterface::Type::ethernet);
    EXPECT_EQ(list[0].displayName, "e1000e");
    EXPECT_EQ(list[0].hardwareAddress, "00:1b:21:aa:bb:cc");
    EXPECT_EQ(list[1].type, PhysicalInterface::Type::wifi);
    EXPECT_EQ(list[2].type, PhysicalInterface::Type::other);
    // wwan0's address file holds only a line break, which must read as no address, not as an empty
    // one.
    EXPECT_FALSE(list[2].hardwareAddress);
    // No such interfaces in the kernel: the ioctl fails and nothing is reported.
    EXPECT_TRUE(interfaces.permanentAddresses().empty());
}

} // namespace
