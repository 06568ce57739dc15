// The private X desktop the host starts where there is none, and the tests' X desktop on it:
// a real server on a free display at the asked size, a window manager, and nothing left running
// once it is stopped.

#include "Tests/Support/XDesktop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

namespace {

using platform::PrivateDesktop;
using testsupport::XDesktop;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class PrivateDesktopTest : public ::testing::TestWithParam<PrivateDesktop::Server> {};

TEST_P(PrivateDesktopTest, ServesTheAskedSizeAndStopsEverything) {
    XDesktop::Options options;
    options.server = GetParam();
    options.width = 1280;
    options.height = 720;
    auto desktop = XDesktop::start(options);
    if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
    const pid_t server = desktop->desktop().serverPid();
    ASSERT_EQ(desktop->desktop().server(), GetParam());

    const auto screen = desktop->run({"xrandr", "--current"});
    ASSERT_EQ(screen.exitCode, 0);
    EXPECT_NE(screen.output.find("current 1280 x 720"), std::string::npos) << screen.output;
    // An output shows the desktop at its size, so a display added beside it leaves it as it is.
    EXPECT_NE(screen.output.find(GetParam() == PrivateDesktop::Server::xorgDummy ? "DUMMY0 connected primary 1280x720+0+0"
                                                                                : "screen connected 1280x720+0+0"),
              std::string::npos)
        << screen.output;

    // The window manager has announced itself on the root.
    const auto wm = desktop->run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    EXPECT_NE(wm.output.find("window id"), std::string::npos) << wm.output;

    desktop.reset();
    EXPECT_FALSE(alive(server));
}

INSTANTIATE_TEST_SUITE_P(Servers, PrivateDesktopTest,
                         ::testing::Values(PrivateDesktop::Server::xvfb, PrivateDesktop::Server::xorgDummy),
                         [](const auto& info) { return info.param == PrivateDesktop::Server::xvfb ? "Xvfb" : "XorgDummy"; });

} // namespace
