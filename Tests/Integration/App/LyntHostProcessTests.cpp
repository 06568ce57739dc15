#include "Platform/Foundation/Folders.h"
#include "Tests/Support/AvahiSandbox.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/HostHome.h"
#include "Tests/Support/ScopedVariable.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using testsupport::ScopedVariable;

namespace {

// Checks every 50 ms on a clock that ignores changes to the system time. The last call after the
// deadline catches a condition that came true during the final sleep.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// The real host process, headless, alone on loopback with a private Avahi daemon and a home
// folder of its own: it starts, listens, advertises, and stops cleanly on SIGTERM.
TEST(LyntHostProcess, StartsHeadlessAdvertisesAndStopsOnSigterm) {
    const auto binary = testsupport::hostBinary();
    if (!std::filesystem::exists(binary)) GTEST_SKIP() << "LyntHost is not built";
    testsupport::AvahiSandbox avahi;
    if (!avahi.available()) GTEST_SKIP() << "no private Avahi daemon: " << avahi.why();

    testsupport::TemporaryFolder home;
    platform::createFolders(home / "run");
    const ScopedVariable variables[] = {
        {"HOME", home.path().c_str()},
        {"XDG_CONFIG_HOME", (home / "config").c_str()},
        {"XDG_DATA_HOME", (home / "data").c_str()},
        {"XDG_STATE_HOME", (home / "state").c_str()},
        {"XDG_RUNTIME_DIR", (home / "run").c_str()},
        {"QT_QPA_PLATFORM", nullptr},
        {"DISPLAY", nullptr},
        {"WAYLAND_DISPLAY", nullptr},
        {"DBUS_SESSION_BUS_ADDRESS", nullptr},
    };
    const auto output = home / "output.txt";

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::dup2(file, STDERR_FILENO);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }

    const auto printed = [&] { return testsupport::readFile(output); };
    EXPECT_TRUE(waitFor([&] { return printed().find("host: listening on TCP 7790") != std::string::npos; }, 20s))
        << printed();
    EXPECT_NE(printed().find("app: Ovalis Host "), std::string::npos);
    EXPECT_NE(printed().find("host: serving a private X desktop"), std::string::npos) << printed();
    EXPECT_NE(printed().find("no display, so no panel"), std::string::npos);
    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto& service : avahi.browse("_lynt._tcp"))
                if (service.port == 7790 && service.txt.count("id")) return true;
            return false;
        },
        20s));
    const auto log = testsupport::readFile(home / "state" / "OvalisHost" / "host.log");
    EXPECT_NE(log.find("version 1.0.0"), std::string::npos);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    const bool exited = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s);
    EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(printed().find("app: stopping on a termination signal"), std::string::npos);
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace
