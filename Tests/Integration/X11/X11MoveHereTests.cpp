// Move Here on a real X desktop (Xorg with the dummy driver, openbox): the session's virtual
// display becomes the main display, the real clients' windows go onto it, a curtain drawn by Qt
// covers the real monitor, and a person's key ends it all, putting the windows back. The key
// comes from the simulated computer's events: this machine has no input device a person could
// press (no /dev/uinput), and every XTEST key is the host's own by design.

#include "Host/App/OverlayPainter.h"
#include "Host/Display/MoveHereController.h"
#include "Host/Display/VirtualDisplayManager.h"
#include "Host/Display/WindowMover.h"
#include "Platform/Runtime/Coroutine.h"
#include "Platform/X11/X11Desktop.h"
#include "Platform/X11/XConnection.h"
#include "Tests/Support/MainQueueFixture.h"
#include "Tests/Support/OffscreenQt.h"
#include "Tests/Support/XDesktop.h"
#include "Tests/Support/XTestApps.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace platform;
using namespace std::chrono_literals;
using testsupport::XDesktop;
using testsupport::XTestApps;

class X11MoveHereTest : public testsupport::MainQueueFixture {
protected:
    void SetUp() override {
        XDesktop::Options options;
        options.server = PrivateDesktop::Server::xorgDummy;
        desktop_ = XDesktop::start(options);
        if (!desktop_->ready()) GTEST_SKIP() << desktop_->whyNot();
        std::string error;
        x11_ = X11Desktop::open(*runtime, desktop_->display(), error);
        ASSERT_TRUE(x11_) << error;
        data_ = XTestApps::writeDataFolder(desktop_->folder().path());
        (void)test::offscreenApp();
        installOverlayRenderer(host::OverlayPainter::render);
    }
    void TearDown() override { installOverlayRenderer(nullptr); }

    // Real windows and displays; the simulated computer's events, so that a person can press a key.
    Desktop mixed() {
        auto p = x11_->platform();
        p.events = mac.platform().events;
        return p;
    }

    std::optional<host::Window> windowOf(Pid pid) {
        for (int i = 0; i < 500; ++i) {
            if (auto window = host::WindowMover::frontWindow(pid)) return window;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // Real time for the window manager, virtual time for the host's steps.
    void settle(double seconds) {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(10ms);
            advance(seconds / 10);
        }
    }

    std::string rootChildren() { return desktop_->run({"xwininfo", "-root", "-children"}).output; }

    std::unique_ptr<XDesktop> desktop_;
    std::unique_ptr<X11Desktop> x11_;
    std::filesystem::path data_;
};

TEST_F(X11MoveHereTest, WindowsGoOntoTheVirtualDisplayUnderCurtainsAndComeBackOnAPersonsKey) {
    ScopedDesktop installed(mixed());
    auto app = XTestApps::launch(*desktop_, data_, "Ovalis Test Window", 200, 150, 400, 300);
    if (!app) GTEST_SKIP() << "GTK 3 for python3 is not installed";
    auto xterm = desktop_->launch({"xterm", "-geometry", "80x24+900+500"});
    ASSERT_TRUE(xterm);
    const auto appWindow = windowOf(app->pid()), terminal = windowOf(xterm->pid());
    ASSERT_TRUE(appWindow && terminal);
    const auto appFrame = host::WindowMover::frame(*appWindow), terminalFrame = host::WindowMover::frame(*terminal);
    ASSERT_TRUE(appFrame && terminalFrame);
    const DisplayID real = platform::desktop().displays->mainDisplay();

    // The session's display, at the device's size; without a scale per display it settles at
    // once, as many pixels as points.
    auto manager = host::VirtualDisplayManager::make();
    const auto ensured = onMain([&] { return manager->ensure("session", 7, 1194, 834, 60); });
    ASSERT_NE(ensured.id, 0u);
    auto settled = std::make_shared<std::optional<lynt::DisplayInfo>>();
    auto wait = [](std::shared_ptr<host::VirtualDisplayManager> m,
                   std::shared_ptr<std::optional<lynt::DisplayInfo>> out) -> asio::awaitable<void> {
        *out = co_await m->settledInfo(1194, 834, 60);
    };
    const auto before = runtime->now();
    platform::spawn(runtime->mainQueue(), wait(manager, settled));
    for (int i = 0; i < 100 && !*settled; ++i) advance(0.05);
    ASSERT_TRUE(*settled);
    EXPECT_EQ(**settled, (lynt::DisplayInfo{1194, 834, 1194, 834, 60}));
    // Not the four seconds of waiting for a 2x mode that cannot come.
    EXPECT_LT(runtime->now() - before, std::chrono::seconds(1));
    EXPECT_EQ(platform::desktop().displays->vendorNumber(ensured.id), 0x5A37u);

    int keys = 0;
    auto controller = host::MoveHereController::make();
    onMain([&] { controller->activate(ensured.id, "Ada's iPhone", "iphone", "Wi-Fi", [&] { ++keys; }); });
    settle(0.8);

    // A monitor without an output cannot be the primary output, so the real one stays main on X.
    const Rect v = platform::desktop().displays->bounds(ensured.id);
    for (const auto& window : {*appWindow, *terminal}) {
        const auto frame = host::WindowMover::frame(window);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(v.contains({frame->center().x, frame->center().y}))
            << "window " << window.element << " at " << frame->minX() << "," << frame->minY();
    }
    // One curtain, on the real monitor, drawn: a black screen with the host's text on it.
    const auto shown = rootChildren();
    EXPECT_NE(shown.find("\"Ovalis Host\""), std::string::npos) << shown;
    auto connection = XConnection::open(desktop_->display());
    auto image = connection->reply<xcb_get_image_reply_t>(
        xcb_get_image(connection->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, connection->root(), 0, 0, 1920, 1080, ~0u));
    ASSERT_TRUE(image);
    const auto* pixels = xcb_get_image_data(image.get());
    EXPECT_EQ(pixels[(10 * 1920 + 10) * 4 + 1], 0) << "the curtain's corner is not black";
    int lit = 0;
    for (int y = 400; y < 700; ++y)
        for (int x = 700; x < 1220; ++x) lit += pixels[(y * 1920 + x) * 4 + 1] > 128;
    EXPECT_GT(lit, 200) << "no title on the curtain";

    // A person at the computer presses a key: the session ends and everything goes back.
    mac.personPressesKey(0);
    runtime->runUntilIdle();
    EXPECT_EQ(keys, 1);
    onMain([&] { controller->deactivate("a key was pressed at the computer", false); });
    settle(2.5);
    EXPECT_EQ(rootChildren().find("\"Ovalis Host\""), std::string::npos);
    EXPECT_EQ(platform::desktop().displays->mainDisplay(), real);
    EXPECT_EQ(host::WindowMover::frame(*appWindow), appFrame);
    EXPECT_EQ(host::WindowMover::frame(*terminal), terminalFrame);

    // The display goes with the session; the screen is as it was.
    onMain([&] { manager->release("session", 0); });
    settle(0.5);
    EXPECT_EQ(manager->displayID(), 0u);
    EXPECT_EQ(desktop_->run({"xrandr", "--listmonitors"}).output.find("Ovalis"), std::string::npos);
}

// With the desktop's own key monitor (XI2 raw keys), keys the host types through XTEST, and any
// other XTEST client's, never end the session.
TEST_F(X11MoveHereTest, TheHostsOwnKeysDoNotEndItThroughTheDesktopsKeyMonitor) {
    auto p = x11_->platform();
    if (!p.events) GTEST_SKIP() << "no XInput 2 key monitor on this server";
    ScopedDesktop installed(p);
    auto manager = host::VirtualDisplayManager::make();
    const auto ensured = onMain([&] { return manager->ensure("session", 7, 1194, 834, 60); });
    int keys = 0;
    auto controller = host::MoveHereController::make();
    captureLog();
    onMain([&] { controller->activate(ensured.id, "Ada's iPhone", "iphone", "Wi-Fi", [&] { ++keys; }); });
    EXPECT_EQ(log().find("key monitor"), std::string::npos) << log();

    auto& events = *platform::desktop().events;
    for (bool down : {true, false})
        if (auto key = events.createKeyboardEvent(std::nullopt, 0, down)) events.post(CGEventTapLocation::hidEventTap, *key);
    desktop_->run({"xdotool", "key", "m"});
    const auto until = std::chrono::steady_clock::now() + 500ms;
    runtime->runUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(keys, 0);
    onMain([&] { controller->deactivate("the session ended", false); });
    settle(2.5);
}

} // namespace
