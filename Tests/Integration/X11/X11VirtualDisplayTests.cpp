// The host's virtual display on real X servers (Xvfb and Xorg with the dummy driver): a RandR
// monitor of the device's size at the right of the desktop, drawn into by windows moved onto it,
// removed with the framebuffer shrunk back, and terminated when the desktop drops it.

#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/X11Accessibility.h"
#include "Platform/X11/X11Clients.h"
#include "Platform/X11/X11VirtualDisplays.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/RootPixel.h"
#include "Tests/Support/XDesktop.h"

#include <xcb/randr.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

namespace {

using namespace platform;
using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::XDesktop;

class X11VirtualDisplayTest : public ::testing::TestWithParam<PrivateDesktop::Server> {
protected:
    void SetUp() override {
        desktop_ = XDesktop::start(GetParam());
        if (!desktop_->ready()) GTEST_SKIP() << desktop_->whyNot();
        connection_ = XConnection::open(desktop_->display());
        ASSERT_TRUE(connection_);
        service_ = std::make_unique<X11VirtualDisplays>(XConnection::open(desktop_->display()), runtime_->mainQueue());
        ASSERT_TRUE(service_->isSupported());
        EXPECT_FALSE(service_->hasPerDisplayHiDPI());
    }

    std::string monitors() { return desktop_->run({"xrandr", "--listmonitors"}).output; }
    std::string screenSize() {
        std::smatch match;
        const auto text = desktop_->run({"xrandr", "--current"}).output;
        return std::regex_search(text, match, std::regex(R"(current (\d+) x (\d+))")) ? match[1].str() + "x" + match[2].str()
                                                                                      : text;
    }
    std::string atomName(DisplayID id) {
        auto name = connection_->reply<xcb_get_atom_name_reply_t>(xcb_get_atom_name(connection_->get(), id));
        return name ? std::string(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get())) : "";
    }
    // The root's pixel at x, y as 0xRRGGBB.
    std::uint32_t pixel(int x, int y) { return testsupport::rootPixel(*connection_, x, y); }

    std::shared_ptr<VirtualDisplay> makePhone(std::function<void()> onTerminate = {}) {
        VirtualDisplayDescriptor descriptor;
        descriptor.name = "Ovalis";
        descriptor.serialNum = 0xAB;
        descriptor.vendorID = 0x5A37;
        descriptor.productID = 0x4C59;
        descriptor.terminationHandler = std::move(onTerminate);
        auto display = service_->create(descriptor);
        if (display) {
            EXPECT_TRUE(display->applySettings({true, {{1194, 834, 60}}}));
        }
        return display;
    }

    std::unique_ptr<Runtime> runtime_ = Runtime::makeVirtual();
    std::unique_ptr<XDesktop> desktop_;
    std::shared_ptr<XConnection> connection_;
    std::unique_ptr<X11VirtualDisplays> service_;
};

TEST_P(X11VirtualDisplayTest, APhoneSizedMonitorAtTheRightThatWindowsDrawOnAndThatGoesAway) {
    std::vector<std::pair<DisplayID, std::optional<X11VirtualDisplays::MonitorIdentity>>> told;
    service_->setIdentityListener([&](DisplayID id, auto identity) { told.emplace_back(id, identity); });
    auto display = makePhone();
    ASSERT_TRUE(display);
    const DisplayID id = display->displayID();
    EXPECT_EQ(atomName(id), "Ovalis-000000AB");
    // Pixels are points: the device's size, not twice it, at the right of the 1920 x 1080 desktop.
    EXPECT_NE(monitors().find("Ovalis-000000AB 1194/316x834/221+1920+0"), std::string::npos) << monitors();
    EXPECT_EQ(screenSize(), "3114x1080");
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().first, id);
    ASSERT_TRUE(told.back().second);
    EXPECT_EQ(told.back().second->vendor, 0x5A37u);
    EXPECT_EQ(told.back().second->model, 0x4C59u);
    EXPECT_EQ(told.back().second->refreshRate, 60);

    // A window moved onto it draws there.
    auto terminal = desktop_->launch({"xterm", "-bg", "#FF0000", "-geometry", "40x10+100+100"});
    ASSERT_TRUE(terminal);
    auto clients = std::make_shared<X11Clients>(XConnection::open(desktop_->display()));
    X11Accessibility accessibility(clients);
    std::optional<AXElement> window;
    ASSERT_TRUE(eventually([&] {
        AXValue value;
        if (accessibility.copyAttributeValue(accessibility.createApplication(terminal->pid()), ax::windows, value) ==
                AXError::success &&
            !std::get<std::vector<AXElement>>(value).empty())
            window = std::get<std::vector<AXElement>>(value).front();
        return window.has_value();
    }));
    ASSERT_EQ(accessibility.setAttributeValue(*window, ax::position, AXValue(Point{2000, 200})), AXError::success);
    EXPECT_TRUE(eventually([&] { return pixel(2100, 260) == 0xFF0000; })) << std::hex << pixel(2100, 260);

    // A new size keeps its place.
    ASSERT_TRUE(display->applySettings({false, {{834, 1194, 60}}}));
    EXPECT_NE(monitors().find("834/"), std::string::npos) << monitors();
    EXPECT_EQ(screenSize(), "2754x1194");

    display.reset();
    EXPECT_EQ(monitors().find("Ovalis"), std::string::npos) << monitors();
    EXPECT_EQ(screenSize(), "1920x1080");
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), (std::pair<DisplayID, std::optional<X11VirtualDisplays::MonitorIdentity>>{id, std::nullopt}));
}

TEST_P(X11VirtualDisplayTest, ADisplayTheDesktopDropsIsTerminatedOnTheMainQueue) {
    int terminated = 0;
    auto display = makePhone([&] {
        EXPECT_TRUE(runtime_->mainQueue()->isCurrent());
        ++terminated;
    });
    ASSERT_TRUE(display);
    // As a display daemon re-laying the screens would.
    ASSERT_EQ(desktop_->run({"xrandr", "--delmonitor", "Ovalis-000000AB"}).exitCode, 0);
    EXPECT_TRUE(runtime_->runUntil([&] { return terminated > 0; }));
    EXPECT_FALSE(display->applySettings({false, {{1194, 834, 60}}}));
    display.reset();
    runtime_->runUntilIdle();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(screenSize(), "1920x1080");
}

TEST_P(X11VirtualDisplayTest, ASizeTheFramebufferCannotHoldIsRefused) {
    auto display = makePhone();
    ASSERT_TRUE(display);
    EXPECT_FALSE(display->applySettings({false, {{30000, 30000, 60}}}));
    EXPECT_FALSE(display->applySettings({false, {}}));
    EXPECT_NE(monitors().find("1194/316x834/221+1920+0"), std::string::npos) << monitors();
}

INSTANTIATE_TEST_SUITE_P(Servers, X11VirtualDisplayTest,
                         ::testing::Values(PrivateDesktop::Server::xvfb, PrivateDesktop::Server::xorgDummy),
                         [](const auto& info) { return info.param == PrivateDesktop::Server::xvfb ? "Xvfb" : "XorgDummy"; });

} // namespace
