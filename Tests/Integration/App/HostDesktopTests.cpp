#include "LyntKit/Channel/HandshakeTypes.h"
#include "LyntKit/Channel/PairingCode.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/HostHome.h"
#include "Tests/Support/PrivateNetwork.h"
#include "Tests/Support/ProgramOutput.h"
#include "Tests/Support/ScriptedDevice.h"
#include "Tests/Support/TerminalQR.h"
#include "Tests/Support/TrayDesktop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <regex>
#include <sstream>

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::HostHome;
using testsupport::TrayDesktop;
using testsupport::eventually;

namespace {

constexpr const char* zbarimg = "/usr/bin/zbarimg";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sockets listening on TCP 7790 in this test's network.
int listenersOn7790() {
    int count = 0;
    for (const char* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
        std::istringstream lines(testsupport::readFile(table));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local.size() > 5 && local.substr(local.size() - 5) == ":1E6E" && state == "0A") ++count;
        }
    }
    return count;
}

// A host binary, a network of its own for its port, and a home of its own.
class HostProcessTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(testsupport::hostBinary())) GTEST_SKIP() << "LyntHost is not built";
        if (!testsupport::enterPrivateNetwork()) GTEST_SKIP() << "no private network namespace (needs root)";
    }

    std::unique_ptr<ChildProcess> launch(std::vector<std::string> arguments, const std::string& output) {
        arguments.insert(arguments.begin(), testsupport::hostBinary().string());
        return std::make_unique<ChildProcess>(arguments, home / output);
    }
    bool listening(const ChildProcess& host) {
        return eventually([&] { return contains(host.output(), "host: listening on TCP 7790"); }, 20s);
    }

    HostHome home;
};

TEST_F(HostProcessTest, HelpAndVersionPrintAndNeverListen) {
    const auto binary = testsupport::hostBinary().string();
    const auto help = testsupport::runProgram({binary, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--pair", "--simulated", "--own-desktop", "--desktop-size", "--version", "--help"})
        EXPECT_TRUE(contains(help.output, option)) << option;
    const auto version = testsupport::runProgram({binary, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "Ovalis Host 1.0.0 (1)\n");
    EXPECT_EQ(testsupport::runProgram({binary, "--no-such-option"}).exitCode, 2);
    // Nothing was started: no log, no instance socket, no listener.
    EXPECT_FALSE(std::filesystem::exists(home / "state" / "OvalisHost"));
    EXPECT_TRUE(std::filesystem::is_empty(home.runtimeFolder()));
    EXPECT_EQ(listenersOn7790(), 0);
}

// Pairs as a new user on a machine without a display does: from what `LyntHost --pair` prints,
// by the host it starts, or by the host already running, which the second launch asks.
class TerminalPairingTest : public HostProcessTest, public testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Host, TerminalPairingTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AskingTheRunningHost" : "StartingTheHost"; });

TEST_P(TerminalPairingTest, WithoutADisplayTheTerminalShowsACodeThatPairs) {
    if (!std::filesystem::exists(zbarimg)) GTEST_SKIP() << "zbarimg is not installed (package zbar-tools)";
    const testsupport::ScopedVariable noDisplay("DISPLAY", nullptr);
    const bool askTheRunningHost = GetParam();
    {
        std::unique_ptr<ChildProcess> host, pairing;
        if (askTheRunningHost) {
            host = launch({}, "host.txt");
            ASSERT_TRUE(listening(*host)) << host->output();
        }
        pairing = launch({"--pair"}, "pair.txt");
        ASSERT_TRUE(eventually([&] { return contains(pairing->output(), "or type this code in Ovalis: "); }, 20s))
            << pairing->output();
        const auto printed = pairing->output();

        // The QR code drawn in the terminal decodes, with an independent decoder, to the printed link.
        std::smatch link;
        ASSERT_TRUE(std::regex_search(printed, link, std::regex("Link: (lynt://pair\\?[^\\n]*code=([0-9]{6})[^\\n]*)")));
        const auto image = testsupport::terminalQRImage(printed);
        ASSERT_FALSE(image.isNull());
        const auto picture = home / "qr.png";
        ASSERT_TRUE(image.save(QString::fromStdString(picture.string()), "PNG"));
        const auto decoded = testsupport::runProgram({zbarimg, "--quiet", "--raw", "-Sbinary", picture.string()});
        EXPECT_EQ(decoded.output, link[1].str());
        const std::string code = link[2];
        EXPECT_TRUE(contains(printed, "or type this code in Ovalis: " + lynt::PairingCode::formatted(code)));

        // A device pairs with that code; the terminal says so.
        auto runtime = platform::Runtime::makeSystem();
        testsupport::ScriptedDevice device(*runtime, {{"phone-7", "Test iPhone", "iphone"}});
        device.pair(7790, code);
        EXPECT_TRUE(device.waitAuthenticated());
        EXPECT_TRUE(eventually([&] { return contains(pairing->output(), "Paired with Test iPhone."); }, 20s))
            << pairing->output();
        if (askTheRunningHost) {
            EXPECT_EQ(pairing->wait(20s), 0); // done once paired
            EXPECT_TRUE(contains(home.log(), "app: pairing asked for from a terminal"));
        }
        EXPECT_EQ(listenersOn7790(), 1);
        // The code never reaches the log, nor the running host's output.
        const auto log = home.log();
        EXPECT_TRUE(contains(log, "host: listening on TCP 7790"));
        EXPECT_FALSE(contains(log, code));
        if (askTheRunningHost) {
            EXPECT_FALSE(contains(host->output(), code));
        }
        EXPECT_EQ((host ? host : pairing)->stop(), 0);
    }
}

// Ctrl-C in the terminal that asked for pairing ends pairing on the host: its code pairs no more.
TEST_F(HostProcessTest, CtrlCInTheAskingTerminalEndsPairing) {
    const testsupport::ScopedVariable noDisplay("DISPLAY", nullptr);
    auto host = launch({}, "host.txt");
    ASSERT_TRUE(listening(*host)) << host->output();
    auto pairing = launch({"--pair"}, "pair.txt");
    // The match points into the text it was found in, so the text outlives the wait.
    std::string printed;
    std::smatch code;
    ASSERT_TRUE(eventually([&] {
        printed = pairing->output();
        return std::regex_search(printed, code, std::regex("code=([0-9]{6})"));
    }, 20s)) << pairing->output();
    const std::string shown = code[1];
    pairing->signal(SIGINT);
    EXPECT_TRUE(pairing->wait(10s));

    auto runtime = platform::Runtime::makeSystem();
    bool closed = false;
    // The host hears the hang-up on its own time; a bounded wait for the code to stop working.
    eventually([&] {
        testsupport::ScriptedDevice device(*runtime, {{"phone-8", "Late iPhone", "iphone"}});
        device.pair(7790, shown);
        const auto ending = device.expectClosed();
        closed = ending.error &&
                 *ending.error == lynt::ChannelError(lynt::HandshakeError::rejected(lynt::Rejection::pairingClosed));
        return closed;
    }, 10s);
    EXPECT_TRUE(closed);
    EXPECT_EQ(host->stop(), 0);
}

// The host on an X desktop (Xvfb, openbox) with and without an XEmbed tray (trayer).
class DesktopHostTest : public HostProcessTest {
protected:
    void SetUp() override {
        HostProcessTest::SetUp();
        if (IsSkipped()) return;
        desktop = std::make_unique<TrayDesktop>(); // inside the private network: its socket is there too
        if (!desktop->available()) GTEST_SKIP() << desktop->why();
    }
    void TearDown() override {
        host.reset();
        desktop.reset();
    }

    // The panel: the shown "Ovalis Host" window of the panel's width.
    std::optional<TrayDesktop::Window> panel() const {
        for (const auto& window : desktop->windows("Ovalis Host"))
            if (window.width == 320) return window;
        return std::nullopt;
    }
    std::optional<TrayDesktop::Window> waitForPanel(const std::function<bool(const TrayDesktop::Window&)>& wanted) {
        std::optional<TrayDesktop::Window> found;
        eventually([&] {
            found = panel();
            return found && wanted(*found);
        }, 10s);
        return found;
    }
    static bool onScreen(const TrayDesktop::Window& w) {
        return w.x >= 0 && w.y >= 0 && w.x + w.width <= TrayDesktop::width && w.y + w.height <= TrayDesktop::height &&
               w.height > 100;
    }
    void clickIcon(const TrayDesktop::Window& icons, int count = 1, int button = 1) {
        desktop->click(icons.x + icons.width - TrayDesktop::trayHeight / 2, icons.y + icons.height / 2, count, button);
    }
    void startHost() {
        host = launch({}, "host.txt");
        ASSERT_TRUE(listening(*host)) << host->output();
    }

    std::unique_ptr<TrayDesktop> desktop;
    std::unique_ptr<ChildProcess> host;
};

TEST_F(DesktopHostTest, WithoutATrayThePanelIsAWindowUntilALateTrayGetsTheIcon) {
    ASSERT_NO_FATAL_FAILURE(startHost());
    EXPECT_TRUE(contains(host->output(), "no system tray yet"));
    const auto window = waitForPanel(onScreen);
    ASSERT_TRUE(window) << host->output();

    // A second launch shows the first's panel and leaves: one server, one listener.
    auto second = launch({}, "second.txt");
    EXPECT_EQ(second->wait(20s), 0) << second->output();
    EXPECT_TRUE(contains(second->output(), "already running"));
    EXPECT_TRUE(eventually([&] { return contains(host->output(), "app: launched again"); }, 10s));
    EXPECT_EQ(listenersOn7790(), 1);
    EXPECT_TRUE(panel());

    // Escape closes it.
    desktop->key(window->id, "Escape");
    EXPECT_TRUE(eventually([&] { return !panel(); }, 10s));

    // The tray starts later: the icon appears in it, and opens the panel just above it.
    ASSERT_TRUE(desktop->startTray(TrayDesktop::Edge::bottom));
    EXPECT_TRUE(eventually([&] { return contains(host->output(), "app: the panel opens from the tray icon"); }, 10s))
        << host->output();
    std::optional<TrayDesktop::Window> icons;
    ASSERT_TRUE(eventually([&] { return (icons = desktop->trayIcons()).has_value(); }, 10s));
    clickIcon(*icons);
    const auto above = waitForPanel([&](const auto& w) { return onScreen(w) && w.y + w.height <= icons->y; });
    ASSERT_TRUE(above) << "tray at " << icons->x << "," << icons->y << "\n" << host->output();
    EXPECT_TRUE(onScreen(*above) && above->y + above->height <= icons->y)
        << above->x << "," << above->y << " " << above->width << "x" << above->height;
    EXPECT_FALSE(contains(host->output(), "listener failed"));
}

class TrayPlacementTest : public DesktopHostTest, public testing::WithParamInterface<TrayDesktop::Edge> {};

INSTANTIATE_TEST_SUITE_P(Host, TrayPlacementTest, testing::Values(TrayDesktop::Edge::top, TrayDesktop::Edge::bottom),
                         [](const auto& info) { return info.param == TrayDesktop::Edge::top ? "TopTray" : "BottomTray"; });

TEST_P(TrayPlacementTest, ThePanelOpensNextToTheIconInsideTheScreen) {
    const bool top = GetParam() == TrayDesktop::Edge::top;
    ASSERT_TRUE(desktop->startTray(GetParam()));
    ASSERT_NO_FATAL_FAILURE(startHost());
    std::optional<TrayDesktop::Window> icons;
    ASSERT_TRUE(eventually([&] { return (icons = desktop->trayIcons()).has_value(); }, 15s)) << host->output();
    EXPECT_FALSE(panel()); // with a tray, nothing opens by itself

    const auto beside = [&](const TrayDesktop::Window& w) {
        return onScreen(w) && (top ? w.y >= icons->y + icons->height : w.y + w.height <= icons->y) &&
               w.x + w.width >= icons->x; // towards the icon's end of the screen
    };
    // The first open after launch already lands next to the icon.
    clickIcon(*icons);
    const auto opened = waitForPanel(beside);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(beside(*opened)) << opened->x << "," << opened->y << " " << opened->width << "x" << opened->height;

    // A click (apart from the last, or it would be a double-click) closes it; a double-click opens
    // it once, and it stays open.
    std::this_thread::sleep_for(800ms);
    clickIcon(*icons);
    ASSERT_TRUE(eventually([&] { return !panel(); }, 10s)) << host->output();
    std::this_thread::sleep_for(800ms);
    clickIcon(*icons, 2);
    const auto again = waitForPanel(beside);
    ASSERT_TRUE(again);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(panel());

    // A right-click gives the small menu, inside the screen.
    clickIcon(*icons, 1, 3);
    std::vector<TrayDesktop::Window> menus;
    EXPECT_TRUE(eventually([&] { return !(menus = desktop->windows("Ovalis Host menu")).empty(); }, 10s));
    for (const auto& menu : menus) EXPECT_TRUE(menu.x >= 0 && menu.y >= 0 && menu.y + menu.height <= TrayDesktop::height);
}

} // namespace
