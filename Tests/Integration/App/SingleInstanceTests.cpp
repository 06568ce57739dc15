#include "Host/App/SingleInstance.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace std::chrono_literals;
using host::SingleInstance;

namespace {

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info{};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(SingleInstance, TheFirstClaimsAndALaterOneReachesIt) {
    testsupport::TemporaryFolder home;
    const auto folder = home / "run" / "OvalisHost";
    SingleInstance first(folder);
    ASSERT_TRUE(first.claim()) << first.failure();
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(first.socketPath()), 0600u);

    SingleInstance second(folder);
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(second.heldElsewhere());
    const int fd = second.connectToRunning(2s);
    ASSERT_GE(fd, 0);
    ::close(fd);
}

TEST(SingleInstance, ASocketLeftByACrashedHostIsReplaced) {
    testsupport::TemporaryFolder home;
    const auto folder = home / "OvalisHost";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    // A socket file nobody listens on, as a killed host leaves it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = (folder / SingleInstance::socketName).string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    SingleInstance stale(folder);
    EXPECT_LT(stale.connectToRunning(100ms), 0); // nobody answers there

    SingleInstance host(folder);
    ASSERT_TRUE(host.claim()) << host.failure();
    EXPECT_EQ(modeOf(folder), 0700u); // made private
    const int fd = stale.connectToRunning(2s);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
}

TEST(SingleInstance, LeavingReleasesTheLockAndTheSocket) {
    testsupport::TemporaryFolder home;
    std::filesystem::path socket;
    {
        SingleInstance first(home / "OvalisHost");
        ASSERT_TRUE(first.claim());
        socket = first.socketPath();
        EXPECT_TRUE(std::filesystem::exists(socket));
    }
    EXPECT_FALSE(std::filesystem::exists(socket));
    SingleInstance next(home / "OvalisHost");
    EXPECT_TRUE(next.claim()) << next.failure();
}

} // namespace
