// Debian's usbmuxd as the real peer. It serves only its fixed socket, so the test runs only as
// root and only where nothing else is using that path; it removes what the daemon leaves behind.

#include "Host/Net/Usbmux.h"
#include "Host/Net/UsbmuxWatcher.h"
#include "Platform/Network/TcpConnection.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using host::Usbmux;
using host::UsbmuxWatcher;
namespace fs = std::filesystem;

namespace {

const fs::path kProgram = "/usr/sbin/usbmuxd";
const fs::path kSocket = std::string(UsbmuxWatcher::defaultSocketPath);
const fs::path kPidFile = "/var/run/usbmuxd.pid";

// usbmuxd in the foreground as root, its output in `log`; stopped by its pid.
class Usbmuxd {
public:
    explicit Usbmuxd(const fs::path& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const char* argv[] = {kProgram.c_str(), "-f", "-U", "root", nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Usbmuxd() {
        const bool owned = serving();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        // What it leaves behind, unless another daemon won the race for the path.
        if (owned) {
            std::error_code ignored;
            fs::remove(kSocket, ignored);
            fs::remove(kPidFile, ignored);
        }
    }
    Usbmuxd(const Usbmuxd&) = delete;
    Usbmuxd& operator=(const Usbmuxd&) = delete;

    bool started() const { return pid_ > 0; }

    // Its pid is in the lock file and its socket exists.
    bool serving() const {
        std::ifstream file(kPidFile);
        pid_t written = 0;
        return pid_ > 0 && !exited_ && (file >> written) && written == pid_ && fs::exists(kSocket);
    }

    bool exited() {
        int status = 0;
        if (!exited_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
        return exited_;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

} // namespace

TEST(UsbmuxdTest, AcceptsListenAndReportsNoDevice) {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "usbmuxd is not installed (" << kProgram << ")";
    if (::geteuid() != 0) GTEST_SKIP() << "usbmuxd serves only " << kSocket << " and must be started as root";
    if (fs::exists(fs::symlink_status(kSocket)) || fs::exists(kPidFile)) {
        GTEST_SKIP() << kSocket << " is in use: another usbmux daemon may be running";
    }

    testsupport::TemporaryFolder folder;
    auto runtime = platform::Runtime::makeVirtual();
    {
        Usbmuxd daemon(folder / "usbmuxd.log");
        ASSERT_TRUE(daemon.started());
        ASSERT_TRUE(runtime->runUntil([&] { return daemon.serving() || daemon.exited(); }))
            << "usbmuxd did not open " << kSocket;
        if (!daemon.serving()) GTEST_SKIP() << "usbmuxd did not start: another one took " << kSocket;

        testsupport::LogCapture log;
        auto watcher = UsbmuxWatcher::make(*runtime);
        int tunnels = 0;
        watcher->setOnTunnel([&](auto connection, auto, std::int64_t) {
            ++tunnels;
            connection->cancel();
        });
        watcher->start();
        const std::vector<std::string> accepted{"usbmux: Listen accepted (0)"};
        EXPECT_TRUE(runtime->runUntil([&] { return log.lines() == accepted; }));

        // Asked directly, the daemon lists no device; and the watcher opened no tunnel.
        auto client = platform::makeUnixConnection(*runtime, kSocket.string());
        auto queue = runtime->makeQueue("usbmuxd-test");
        client->start(queue);
        auto request = Usbmux::baseRequest();
        request.insert_or_assign("MessageType", "ListDevices");
        Usbmux::send(request, *client);
        std::optional<std::optional<Usbmux::Dictionary>> reply;
        Usbmux::receive(client, [&](std::optional<Usbmux::Dictionary> message) { reply = std::move(message); });
        ASSERT_TRUE(runtime->runUntil([&] { return reply.has_value(); }));
        ASSERT_TRUE(*reply) << "no readable reply to ListDevices";
        const auto found = (*reply)->find("DeviceList");
        ASSERT_NE(found, (*reply)->end());
        ASSERT_TRUE(found->second.array());
        EXPECT_TRUE(found->second.array()->empty());
        EXPECT_EQ(tunnels, 0);

        client->cancel();
        runtime->advance(2s);
    }
    runtime->advance(10s); // the watcher's listening connection fails once the daemon is gone
}
