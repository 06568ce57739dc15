// A whole session types and clicks on a real X desktop: the scripted device's text and click
// messages go through the host's channel, session and injector to XTEST, and arrive in xev.

#include "Platform/X11/X11Events.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/XDesktop.h"
#include "Tests/Support/XevWindow.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

namespace {

using lynt::Message;
using testsupport::ScriptedDevice;
using testsupport::XDesktop;
using testsupport::XevWindow;

class X11SessionInputTest : public testsupport::HostServerFixture {
protected:
    void SetUp() override {
        desktop = XDesktop::startWithoutWindowManager();
        if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
        std::string why;
        events = platform::X11Events::open(desktop->display(), runtime->mainQueue(), why);
        ASSERT_TRUE(events) << why;
        // The simulated computer for everything else, the real desktop's input.
        auto p = mac.platform();
        p.events = events.get();
        x11.emplace(p);
        HostServerFixture::SetUp();
        ASSERT_TRUE(trustAndReconnect(phone));
    }
    void TearDown() override {
        HostServerFixture::TearDown();
        x11.reset();
    }

    std::unique_ptr<XDesktop> desktop;
    std::unique_ptr<platform::X11Events> events;
    std::optional<platform::ScopedDesktop> x11;
    ScriptedDevice phone{*runtime, {{"p", "Anna's iPhone", "iphone"}}};
};

TEST_F(X11SessionInputTest, TheDevicesTextAndClickArriveInARealClient) {
    std::string why;
    auto xev = XevWindow::open(*desktop, why);
    ASSERT_TRUE(xev) << why;
    // A client reads its keyboard map once, on its first key; a desktop's clients have long done
    // so, and a map changed while that first read is under way is the client's own race.
    phone.send(Message::Text{"x"});
    phone.send(Message::Ping{0});
    ASSERT_TRUE(phone.expect<Message::Pong>());
    const auto warm = xev->waitFor([](const auto& e) { return !XevWindow::pressedKeysyms(e).empty(); });
    ASSERT_EQ(XevWindow::pressedKeysyms(warm), (std::vector<std::uint32_t>{'x'}));
    phone.send(Message::Text{"Hé€漢\n"});
    Message::Button click;
    click.action = lynt::ButtonAction::click;
    // No stream yet: the input bounds are the first point, which is inside the xev window.
    click.at = lynt::NormalizedPoint{0.5, 0.5};
    phone.send(click);
    phone.send(Message::Ping{1});
    ASSERT_TRUE(phone.expect<Message::Pong>());
    const auto seen = xev->waitFor([](const auto& e) {
        return std::any_of(e.begin(), e.end(), [](auto& v) { return v.kind == XevWindow::Event::Kind::buttonPress; });
    });
    std::vector<std::uint32_t> typed;
    for (auto k : XevWindow::pressedKeysyms(seen))
        if (k != XKB_KEY_Shift_L) typed.push_back(k);
    typed.erase(typed.begin()); // the first key
    EXPECT_EQ(typed, (std::vector<std::uint32_t>{'H', 0xe9, XKB_KEY_EuroSign, 0x1006f22, XKB_KEY_Return}));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](auto& v) {
        return v.kind == XevWindow::Event::Kind::buttonPress && v.detail == 1;
    }));
}

} // namespace
