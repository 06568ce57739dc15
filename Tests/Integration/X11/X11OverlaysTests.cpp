// Curtains on real X servers: an unmanaged window over a monitor, above the windows a person
// brings forward, gone when ordered out, and told apart by the monitor it covers.

#include "Platform/Desktop/OverlayRenderer.h"
#include "Platform/X11/X11Clients.h"
#include "Platform/X11/X11Displays.h"
#include "Platform/X11/X11Overlays.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/RootPixel.h"
#include "Tests/Support/XDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace platform;
using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::XDesktop;

class X11OverlaysTest : public ::testing::TestWithParam<PrivateDesktop::Server> {
protected:
    void SetUp() override {
        desktop_ = XDesktop::start(GetParam());
        if (!desktop_->ready()) GTEST_SKIP() << desktop_->whyNot();
        connection_ = XConnection::open(desktop_->display());
        overlays_ = std::make_unique<X11Overlays>(XConnection::open(desktop_->display()));
    }

    std::uint32_t pixel(int x, int y) { return testsupport::rootPixel(*connection_, x, y); }

    OverlayWindow curtain(Rect frame, Color background) {
        OverlayWindow window;
        window.frame = frame;
        window.background = background;
        window.level = overlays_->shieldingWindowLevel();
        return window;
    }

    std::unique_ptr<Runtime> runtime_ = Runtime::makeVirtual();
    std::unique_ptr<XDesktop> desktop_;
    std::shared_ptr<XConnection> connection_;
    std::unique_ptr<X11Overlays> overlays_;
};

TEST_P(X11OverlaysTest, ACurtainStaysAboveWindowsBroughtForwardAndGoesWhenOrderedOut) {
    auto terminal = desktop_->launch({"xterm", "-bg", "#00FF00", "-geometry", "40x10+100+100"});
    ASSERT_TRUE(terminal);
    X11Clients clients(XConnection::open(desktop_->display()));
    xcb_window_t window = XCB_WINDOW_NONE;
    ASSERT_TRUE(eventually([&] {
        for (auto w : clients.clientList())
            if (clients.pidOf(w) == terminal->pid()) window = w;
        return window != XCB_WINDOW_NONE && pixel(150, 150) == 0x00FF00;
    }));

    const auto id = overlays_->show(curtain(Rect(0, 0, 1920, 1080), Color::rgb(0x80, 0, 0)));
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(eventually([&] { return pixel(150, 150) == 0x800000; })) << std::hex << pixel(150, 150);

    // A person (or the window manager) brings the terminal forward: the curtain goes back on top.
    clients.activate(window);
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_->get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    connection_->flush();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(eventually([&] { return pixel(150, 150) == 0x800000; })) << std::hex << pixel(150, 150);

    overlays_->orderOut(id);
    EXPECT_TRUE(eventually([&] { return pixel(150, 150) == 0x00FF00; })) << std::hex << pixel(150, 150);
    EXPECT_FALSE(overlays_->screenOf(id));
}

TEST_P(X11OverlaysTest, TheScreenOfACurtainIsTheDisplayItCovers) {
    X11Displays displays(XConnection::open(desktop_->display()), runtime_->mainQueue());
    const DisplayID main = displays.mainDisplay();
    // The installed renderer draws the picture: here one colour over the left half.
    installOverlayRenderer([](const OverlayWindow& w) {
        IconImage image{int(w.frame.width()), int(w.frame.height()), {}};
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                image.rgba.insert(image.rgba.end(), {std::uint8_t(x < image.width / 2 ? 0x10 : 0), 0x20, 0x30, 0xFF});
        return image;
    });
    const auto id = overlays_->show(curtain(Rect(0, 0, 1920, 1080), Color::rgb(0, 0, 0)));
    installOverlayRenderer(nullptr);
    EXPECT_EQ(overlays_->screenOf(id), main);
    EXPECT_TRUE(eventually([&] { return pixel(100, 500) == 0x102030 && pixel(1800, 500) == 0x002030; }))
        << std::hex << pixel(100, 500) << " " << pixel(1800, 500);

    // A monitor without outputs at the right is a display of its own.
    ASSERT_EQ(desktop_->run({"xrandr", "--fb", "2754x1080"}).exitCode, 0);
    ASSERT_EQ(desktop_->run({"xrandr", "--setmonitor", "OvalisSide", "834/118x834/118+1920+0", "none"}).exitCode, 0);
    const auto side = overlays_->show(curtain(Rect(1920, 0, 834, 834), Color::rgb(0, 0, 0)));
    EXPECT_EQ(overlays_->screenOf(side), DisplayID(connection_->atom("OvalisSide")));
    EXPECT_EQ(overlays_->screenOf(id), main);

    // A monitor set over the main output in its place is the display, as the display services list it.
    std::string output;
    for (const auto& screen : displays.screens())
        if (screen.screenNumber == main) output = screen.localizedName;
    ASSERT_EQ(desktop_->run({"xrandr", "--setmonitor", "OvalisLeft", "960/254x1080/286+0+0", output}).exitCode, 0);
    const auto left = overlays_->show(curtain(Rect(0, 0, 960, 1080), Color::rgb(0, 0, 0)));
    EXPECT_EQ(overlays_->screenOf(left), DisplayID(connection_->atom("OvalisLeft")));
    EXPECT_EQ(overlays_->screenOf(left), displays.mainDisplay());
    EXPECT_FALSE(overlays_->show(curtain(Rect(0, 0, 0, 100), Color::rgb(0, 0, 0))));
}

INSTANTIATE_TEST_SUITE_P(Servers, X11OverlaysTest,
                         ::testing::Values(PrivateDesktop::Server::xvfb, PrivateDesktop::Server::xorgDummy),
                         [](const auto& info) { return info.param == PrivateDesktop::Server::xvfb ? "Xvfb" : "XorgDummy"; });

} // namespace
