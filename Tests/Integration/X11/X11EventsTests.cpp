// The device's input on a real X desktop: the host's injector over XTEST, checked by what a real
// client (xev) and xdotool see; the keyboard map of the layout in use, keys off the map, modifiers
// held and let go, and a person's input told apart from the host's.

#include "Host/Input/InputInjector.h"
#include "Host/Input/LYPostGesture.h"
#include "LyntKit/Common/HIDUsage.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/X11EventMonitor.h"
#include "Platform/X11/X11Events.h"
#include "Platform/X11/XConnection.h"
#include "Tests/Support/XDesktop.h"
#include "Tests/Support/XevWindow.h"

#include <gtest/gtest.h>
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

namespace {

using host::InputInjector;
using lynt::Modifiers;
using lynt::PointerButton;
using platform::X11EventMonitor;
using platform::X11Events;
using testsupport::XDesktop;
using testsupport::XevWindow;
using Kind = XevWindow::Event::Kind;

class X11EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = XDesktop::startWithoutWindowManager();
        if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
        std::string why;
        events = X11Events::open(desktop->display(), runtime->mainQueue(), why);
        ASSERT_TRUE(events) << why;
        platform::Desktop p;
        p.events = events.get();
        p.clock = &runtime->clock();
        p.mainQueue = runtime->mainQueue();
        scoped.emplace(p);
        injector.emplace();
        injector->displayBounds = {0, 0, 1920, 1080};
        x = platform::XConnection::open(desktop->display());
        ASSERT_TRUE(x);
    }
    void TearDown() override {
        injector.reset();
        scoped.reset();
    }

    std::unique_ptr<XevWindow> openXev() {
        std::string why;
        auto window = XevWindow::open(*desktop, why);
        EXPECT_TRUE(window) << why;
        return window;
    }
    std::string mouseLocation() {
        events->sync();
        return desktop->run({"xdotool", "getmouselocation"}).output; }
    // The core state: held buttons and modifiers.
    std::uint16_t pointerMask() {
        if (events) events->sync();
        auto reply = x->reply<xcb_query_pointer_reply_t>(xcb_query_pointer(x->get(), x->root()));
        return reply ? reply->mask : 0xFFFF;
    }
    int keysDown() {
        if (events) events->sync();
        auto reply = x->reply<xcb_query_keymap_reply_t>(xcb_query_keymap(x->get()));
        int n = 0;
        for (auto byte : reply->keys) n += __builtin_popcount(byte);
        return n;
    }
    static std::vector<std::uint32_t> keysymsOf(const std::u32string& text) {
        std::vector<std::uint32_t> out;
        for (char32_t c : text) out.push_back(xkb_utf32_to_keysym(std::uint32_t(c)));
        return out;
    }
    static std::string utf8(const std::u32string& text) {
        std::string out;
        for (char32_t c : text) {
            if (c < 0x80) out += char(c);
            else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
            else if (c < 0x10000) out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
            else
                out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                        char(0x80 | (c & 0x3F))};
        }
        return out;
    }
    static auto pressesAtLeast(std::size_t n) {
        return [n](const std::vector<XevWindow::Event>& e) { return XevWindow::pressedKeysyms(e).size() >= n; };
    }

    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::unique_ptr<XDesktop> desktop;
    std::unique_ptr<X11Events> events;
    std::optional<platform::ScopedDesktop> scoped;
    std::optional<InputInjector> injector;
    std::shared_ptr<platform::XConnection> x;
};

TEST_F(X11EventsTest, PointerGoesWhereTheDeviceSaysAbsoluteAndRelative) {
    injector->move({200, 150});
    EXPECT_NE(mouseLocation().find("x:200 y:150"), std::string::npos) << mouseLocation();
    injector->moveRelative(15, -10);
    EXPECT_NE(mouseLocation().find("x:215 y:140"), std::string::npos) << mouseLocation();
    // A relative move past the edge stops on the last column.
    injector->moveRelative(5000, 0);
    EXPECT_NE(mouseLocation().find("x:1919 y:140"), std::string::npos) << mouseLocation();
}

TEST_F(X11EventsTest, ButtonsAndScrollNotchesReachAClient) {
    auto xev = openXev();
    if (!xev) return;
    injector->move({double(xev->x() + 100), double(xev->y() + 100)});
    for (auto b : {PointerButton::left, PointerButton::right, PointerButton::middle}) {
        injector->press(b, true, {});
        injector->press(b, false, {});
    }
    // 60 pixels are two notches up with 12 left over; 12 more make the third. -30 across is one
    // notch right, with -6 kept.
    injector->scroll(0, 60, lynt::ScrollPhase::changed, lynt::MomentumPhase::none, std::nullopt);
    injector->scroll(0, 12, lynt::ScrollPhase::changed, lynt::MomentumPhase::none, std::nullopt);
    injector->scroll(-30, 0, lynt::ScrollPhase::changed, lynt::MomentumPhase::none, std::nullopt);
    injector->scroll(-18, 0, lynt::ScrollPhase::changed, lynt::MomentumPhase::none, std::nullopt);
    // A pinch of 0.25 is two Control-wheel notches up; a rotation posts nothing.
    const auto at = injector->cursor();
    host::LYPostGesture(host::gestureTypeMagnify, 1, host::injectedEventMarker, 0.25, at.x, at.y);
    host::LYPostGesture(host::gestureTypeRotate, 1, host::injectedEventMarker, 30, at.x, at.y);
    const std::vector<std::uint32_t> expected{1, 3, 2, 4, 4, 4, 7, 7, 4, 4};
    auto seen = xev->waitFor([&](const auto& e) {
        return std::count_if(e.begin(), e.end(), [](auto& v) { return v.kind == Kind::buttonPress; }) >= 10;
    });
    std::vector<std::uint32_t> pressed;
    for (const auto& e : seen) {
        if (e.kind == Kind::buttonPress) pressed.push_back(e.detail);
    }
    EXPECT_EQ(pressed, expected);
    std::vector<std::uint32_t> pinchStates;
    for (const auto& e : seen) {
        if (e.kind == Kind::buttonPress && e.detail == 4) pinchStates.push_back(e.state & XCB_MOD_MASK_CONTROL);
    }
    EXPECT_EQ(pinchStates, (std::vector<std::uint32_t>{0, 0, 0, XCB_MOD_MASK_CONTROL, XCB_MOD_MASK_CONTROL}));
    EXPECT_EQ(pointerMask() & 0x1F00, 0);
}

TEST_F(X11EventsTest, OutlandishValuesAreBoundedNotObeyed) {
    auto xev = openXev();
    if (!xev) return;
    injector->move({double(xev->x() + 50), double(xev->y() + 50)});
    // A wheel value no person makes is a bounded number of notches; nonsense events post nothing.
    auto huge = events->createScrollWheelEvent(std::nullopt, platform::CGScrollEventUnit::pixel, 2, INT32_MAX, 0, 0);
    events->post(platform::CGEventTapLocation::hidEventTap, *huge);
    auto nowhere = events->createMouseEvent(std::nullopt, platform::CGEventType::leftMouseDown,
                                            {std::nan(""), 1e300}, platform::CGMouseButton::left);
    events->post(platform::CGEventTapLocation::hidEventTap, *nowhere);
    auto up = *nowhere;
    up.type = platform::CGEventType::leftMouseUp;
    events->post(platform::CGEventTapLocation::hidEventTap, up);
    auto unknown = events->createKeyboardEvent(std::nullopt, 0xFFFF, true);
    events->post(platform::CGEventTapLocation::hidEventTap, *unknown);
    auto lone = events->createKeyboardEvent(std::nullopt, 0, true);
    lone->unicodeString = std::u16string(1, char16_t(0xD800));
    events->post(platform::CGEventTapLocation::hidEventTap, *lone);
    injector->press(PointerButton::right, true, {});
    injector->press(PointerButton::right, false, {});
    auto seen = xev->waitFor([](const auto& e) {
        return std::any_of(e.begin(), e.end(), [](auto& v) { return v.kind == Kind::buttonPress && v.detail == 3; });
    });
    std::map<std::uint32_t, int> presses;
    for (const auto& e : seen) {
        if (e.kind == Kind::buttonPress) ++presses[e.detail];
    }
    EXPECT_EQ(presses[4], X11Events::maximumNotches);
    EXPECT_EQ(presses[1], 1);
    EXPECT_EQ(presses[3], 1);
    EXPECT_TRUE(XevWindow::pressedKeysyms(seen).empty());
    EXPECT_EQ(keysDown(), 0);
    EXPECT_EQ(pointerMask() & 0x1F00, 0);
}

TEST_F(X11EventsTest, KeysModifiersAndTextOffTheKeymapType) {
    auto xev = openXev();
    if (!xev) return;
    injector->key(lynt::HIDUsage::letter("a").value(), true, {});
    injector->key(lynt::HIDUsage::letter("a").value(), false, {});
    injector->key(lynt::HIDUsage::leftShift, true, Modifiers::shift);
    injector->key(lynt::HIDUsage::letter("b").value(), true, Modifiers::shift);
    injector->key(lynt::HIDUsage::letter("b").value(), false, Modifiers::shift);
    injector->key(lynt::HIDUsage::leftShift, false, {});
    const std::u32string text = U"x€漢é😀?\n";
    injector->type(utf8(text));
    auto seen = xev->waitFor(pressesAtLeast(4 + text.size()));
    auto keysyms = XevWindow::pressedKeysyms(seen);
    std::vector<std::uint32_t> expected{'a', XKB_KEY_Shift_L, 'B'};
    for (auto k : keysymsOf(text)) expected.push_back(k == XKB_KEY_Linefeed ? XKB_KEY_Return : k);
    // The question mark needs shift: its key press is shift's, then the key's.
    expected.insert(expected.end() - 2, XKB_KEY_Shift_L);
    EXPECT_EQ(keysyms, expected);
    for (const auto& e : seen) {
        if (e.kind == Kind::keyPress && e.keysym == 'B') {
            EXPECT_EQ(e.state & 1u, 1u);
        }
    }
    EXPECT_EQ(keysDown(), 0);
}

TEST_F(X11EventsTest, AGermanLayoutTypesWhatTheDeviceMeant) {
    if (desktop->run({"setxkbmap", "de"}).exitCode != 0) GTEST_SKIP() << "setxkbmap de failed";
    auto xev = openXev();
    if (!xev) return;
    const std::u32string text = U"zy@€ä";
    injector->type(utf8(text));
    // Keys go by position: the key at a US keyboard's y is z on a German one.
    injector->key(lynt::HIDUsage::letter("y").value(), true, {});
    injector->key(lynt::HIDUsage::letter("y").value(), false, {});
    auto expected = keysymsOf(text);
    expected.push_back('z');
    auto typedOf = [](const std::vector<XevWindow::Event>& events) {
        std::vector<std::uint32_t> typed;
        for (auto k : XevWindow::pressedKeysyms(events))
            if (k != XKB_KEY_ISO_Level3_Shift && k != XKB_KEY_Shift_L) typed.push_back(k);
        return typed;
    };
    const auto typed = typedOf(xev->waitFor([&](const auto& e) { return typedOf(e).size() >= expected.size(); }));
    EXPECT_EQ(typed, expected);
    EXPECT_EQ(keysDown(), 0);
}

TEST_F(X11EventsTest, ModifiersAreHeldAndLetGoAndNothingStaysPressed) {
    injector->key(lynt::HIDUsage::leftShift, true, Modifiers::shift);
    injector->key(lynt::HIDUsage::leftControl, true, Modifiers::shift | Modifiers::control);
    EXPECT_EQ(pointerMask() & 0xFF, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL);
    injector->key(lynt::HIDUsage::leftShift, false, Modifiers::control);
    EXPECT_EQ(pointerMask() & 0xFF, XCB_MOD_MASK_CONTROL);
    injector->releaseAll();
    EXPECT_EQ(pointerMask() & 0xFF, 0);

    injector->press(PointerButton::left, true, {});
    EXPECT_EQ(events->pressedMouseButtons(), 1u);
    injector->press(PointerButton::right, true, {});
    EXPECT_EQ(events->pressedMouseButtons(), 3u);
    injector->key(lynt::HIDUsage::letter("q").value(), true, {});
    injector->key(lynt::HIDUsage::rightOption, true, Modifiers::option);
    EXPECT_EQ(keysDown(), 2);
    // The session ends without letting go: the backend releases what it pressed.
    injector.reset();
    scoped.reset();
    events.reset();
    EXPECT_EQ(pointerMask(), 0);
    EXPECT_EQ(keysDown(), 0);
}

TEST_F(X11EventsTest, TheHostsOwnKeysDoNotReachTheGlobalMonitor) {
    std::atomic<int> seen{0};
    auto token = events->addGlobalMonitor(platform::eventMaskBit(platform::CGEventType::keyDown),
                                          [&](const platform::NSEventRecord&) { ++seen; });
    ASSERT_TRUE(token);
    for (int i = 0; i < 5; ++i) {
        injector->key(lynt::HIDUsage::letter("k").value(), true, {});
        injector->key(lynt::HIDUsage::letter("k").value(), false, {});
    }
    injector->type("typed");
    // xdotool fakes input through XTEST too: it looks like the host, as the README says.
    desktop->run({"xdotool", "key", "m"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    runtime->runUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(seen, 0);
    events->removeMonitor(*token);
}

TEST_F(X11EventsTest, TheMonitorSeesRawEventsOfTheWholeDesktop) {
    // Letting XTEST through shows the path from the server's raw events to the handler on the
    // main queue, the key translated back to its Mac key code.
    std::string why;
    auto monitor = X11EventMonitor::open(desktop->display(), runtime->mainQueue(), why, false);
    ASSERT_TRUE(monitor) << why;
    std::vector<platform::CGEvent> seen;
    monitor->add(platform::eventMaskBit(platform::CGEventType::keyDown) | platform::eventMaskBit(platform::CGEventType::leftMouseDown),
                 [&](const platform::NSEventRecord& record) { seen.push_back(*record.cgEvent); }, 1);
    injector->key(lynt::HIDUsage::letter("s").value(), true, {});
    injector->key(lynt::HIDUsage::letter("s").value(), false, {});
    injector->press(PointerButton::left, true, {});
    injector->press(PointerButton::left, false, {});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    runtime->runUntil([&] { return seen.size() >= 2 || std::chrono::steady_clock::now() > until; });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, platform::CGEventType::keyDown);
    EXPECT_EQ(seen[0].keycode(), 1); // Mac key code of S
    EXPECT_EQ(seen[1].type, platform::CGEventType::leftMouseDown);
}

// This machine has no /dev/uinput, so a person's keyboard cannot be made for Xorg's libinput
// driver; the rule is checked on raw events as the server delivers them, with the XTEST device
// ids this server really has.
TEST_F(X11EventsTest, APersonsInputIsToldApartByItsSourceDevice) {
    auto id = [&](const std::string& name) {
        const auto r = desktop->run({"xinput", "list", "--id-only", name});
        return r.exitCode == 0 ? std::uint16_t(std::stoi(r.output)) : std::uint16_t(0);
    };
    const std::uint16_t xtestKeyboard = id("Virtual core XTEST keyboard");
    const std::uint16_t xtestPointer = id("Virtual core XTEST pointer");
    ASSERT_NE(xtestKeyboard, 0);
    ASSERT_NE(xtestPointer, 0);
    const std::uint16_t person = 42;
    const std::unordered_set<std::uint16_t> xtest{xtestKeyboard, xtestPointer};
    using platform::CGEventType;
    struct Case {
        std::uint16_t type, source;
        std::uint32_t detail;
        std::optional<CGEventType> expected;
    } cases[] = {
        {XCB_INPUT_RAW_KEY_PRESS, xtestKeyboard, 38, std::nullopt},
        {XCB_INPUT_RAW_KEY_PRESS, person, 38, CGEventType::keyDown},
        {XCB_INPUT_RAW_KEY_RELEASE, person, 38, CGEventType::keyUp},
        {XCB_INPUT_RAW_BUTTON_PRESS, xtestPointer, 1, std::nullopt},
        {XCB_INPUT_RAW_BUTTON_PRESS, person, 1, CGEventType::leftMouseDown},
        {XCB_INPUT_RAW_MOTION, xtestPointer, 0, std::nullopt},
        {XCB_INPUT_RAW_MOTION, person, 0, CGEventType::leftMouseDragged},
        {XCB_INPUT_RAW_BUTTON_RELEASE, person, 1, CGEventType::leftMouseUp},
        {XCB_INPUT_RAW_MOTION, person, 0, CGEventType::mouseMoved},
        {XCB_INPUT_RAW_BUTTON_PRESS, person, 3, CGEventType::rightMouseDown},
    };
    std::uint32_t held = 0;
    for (const auto& c : cases) {
        const auto event = X11EventMonitor::personEvent({c.type, c.source, c.detail}, xtest, held);
        ASSERT_EQ(event.has_value(), c.expected.has_value()) << c.type << " from " << c.source;
        if (event) {
            EXPECT_EQ(event->type, *c.expected) << c.type;
        }
    }
    // The person's key 38 is Mac key code 0 (a).
    const auto key = X11EventMonitor::personEvent({XCB_INPUT_RAW_KEY_PRESS, person, 38}, xtest, held);
    EXPECT_EQ(key->keycode(), 0);
}

TEST_F(X11EventsTest, DoubleClickIntervalComesFromTheSettingsDaemon) {
    EXPECT_DOUBLE_EQ(events->doubleClickInterval(), 0.4);
    // A settings daemon of the test's own: Net/DoubleClickTime 250 ms, little-endian.
    std::string blob{'\0', 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const std::string name = "Net/DoubleClickTime";
    blob += {0, 0, char(name.size()), 0};
    blob += name + std::string((4 - name.size() % 4) % 4, '\0');
    blob += std::string{0, 0, 0, 0, char(250), 0, 0, 0};
    const xcb_window_t owner = xcb_generate_id(x->get());
    xcb_create_window(x->get(), 0, owner, x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, 0, 0, nullptr);
    xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, owner, x->atom("_XSETTINGS_SETTINGS"), x->atom("_XSETTINGS_SETTINGS"),
                        8, std::uint32_t(blob.size()), blob.data());
    xcb_set_selection_owner(x->get(), owner, x->atom("_XSETTINGS_S0"), XCB_CURRENT_TIME);
    x->flush();
    std::string why;
    auto fresh = X11Events::open(desktop->display(), runtime->mainQueue(), why);
    ASSERT_TRUE(fresh) << why;
    EXPECT_DOUBLE_EQ(fresh->doubleClickInterval(), 0.25);
}

TEST_F(X11EventsTest, AThousandMixedCharactersArriveInOrder) {
    auto xev = openXev();
    if (!xev) return;
    // Half of it off the US map, more distinct characters than there are spare keys.
    const std::u32string offMap = U"漢字仮名€£¥©®°±µ¶ß÷øŁłŒœŠšŸŽžƒ☺★♥♦♣♠→←↑↓";
    std::u32string text;
    for (std::size_t i = 0; text.size() < 1000; ++i) {
        text += char32_t('a' + i % 26);
        text += offMap[(i * 7) % offMap.size()];
    }
    // A client reads a bound key's keysym when it gets to the key press; one that lags further
    // behind than a spare key's reuse delay would read the next binding. xev lags most while it
    // loads the map for its first key, so it gets one before the text.
    injector->type("0");
    ASSERT_EQ(XevWindow::pressedKeysyms(xev->waitFor(pressesAtLeast(1))).size(), 1u);
    injector->type(utf8(text));
    auto keysyms = XevWindow::pressedKeysyms(xev->waitFor(pressesAtLeast(1001), std::chrono::seconds(60)));
    std::vector<std::uint32_t> typed;
    for (auto k : keysyms)
        if (k != XKB_KEY_Shift_L) typed.push_back(k);
    auto expected = keysymsOf(text);
    expected.insert(expected.begin(), '0');
    EXPECT_EQ(typed, expected);
    EXPECT_EQ(keysDown(), 0);
}

} // namespace
