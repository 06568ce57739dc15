#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Mutter/MutterDesktop.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/MutterFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The lines of the oracle's log that start with `prefix`.
std::vector<std::string> lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

double number(const std::string& line, const std::string& key) {
    const auto at = line.find(key + ": ");
    return at == std::string::npos ? -1 : std::stod(line.substr(at + key.size() + 2));
}

// A headless GNOME desktop with the host's backends on it and a capture stream of the main
// display running, which is what carries input and the clipboard.
class MutterInputTest : public testsupport::MutterFixture {
protected:
    void SetUp() override {
        MutterFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(startMainCapture());
    }

    std::string log(const std::string& name) { return testsupport::readFile(gnome_->folder() / name); }

    template <class Condition>
    bool waitFor(Condition condition, std::chrono::seconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Runs a Wayland client to its end; its output, or nothing when it did not end in time.
    std::optional<std::string> run(const std::vector<std::string>& arguments, const std::string& output) {
        auto child = gnome_->launch(arguments, output);
        if (!child) return std::nullopt;
        if (!waitFor([&] { return !child->running(); })) return std::nullopt;
        return log(output);
    }

    void post(const std::optional<CGEvent>& event) {
        ASSERT_TRUE(event);
        mac_.events->post(CGEventTapLocation::hidEventTap, *event);
    }

    // weston-eventdemo over the middle of the screen, its log in eventdemo.log; nothing when
    // its window did not appear.
    std::unique_ptr<ChildProcess> startOracle() {
        auto oracle = gnome_->launch({"stdbuf", "-oL", "weston-eventdemo", "--width=1800", "--height=1000"}, "eventdemo.log");
        if (!oracle) return nullptr;
        // The window is there once the pointer, moved onto it, enters it.
        auto& events = *mac_.events;
        const bool entered = waitFor([&] {
            auto move = events.createMouseEvent(std::nullopt, CGEventType::mouseMoved, {960, 540}, CGMouseButton::left);
            if (move) events.post(CGEventTapLocation::hidEventTap, *move);
            return log("eventdemo.log").find("focus") != std::string::npos;
        });
        if (!entered) return nullptr;
        // mutter may still resize and place the new window: wait until its redraws have stopped
        // for half a second.
        std::size_t redraws = 0;
        auto quietSince = std::chrono::steady_clock::now();
        waitFor([&] {
            const auto now = lines(log("eventdemo.log"), "redraw").size();
            if (now != redraws) {
                redraws = now;
                quietSince = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - quietSince > 500ms;
        });
        // It may also still be moved, which the client does not hear of: wait until the pointer,
        // put on the same spot again and again, has landed on the same place in the window for
        // half a second.
        std::string landed;
        auto stillSince = std::chrono::steady_clock::now();
        const bool placed = waitFor([&] {
            const auto before = lines(log("eventdemo.log"), "motion ").size();
            for (const Point to : {Point{950, 530}, Point{960, 540}}) {
                auto move = events.createMouseEvent(std::nullopt, CGEventType::mouseMoved, to, CGMouseButton::left);
                if (move) events.post(CGEventTapLocation::hidEventTap, *move);
            }
            std::vector<std::string> motions;
            if (!waitFor([&] { return (motions = lines(log("eventdemo.log"), "motion ")).size() >= before + 2; })) return false;
            const auto& last = motions.back();
            const auto place = last.substr(last.find(" x: "));
            if (place != landed) {
                landed = place;
                stillSince = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - stillSince > 500ms;
        }, 20s);
        if (!placed) return nullptr;
        return oracle;
    }
};

TEST_F(MutterInputTest, PointerButtonsScrollAndKeysReachAWaylandClient) {
    auto oracle = startOracle();
    ASSERT_TRUE(oracle) << log("eventdemo.log");
    auto& events = *mac_.events;
    auto source = events.createEventSource(CGEventSourceStateID::hidSystemState);
    post(events.createMouseEvent(source, CGEventType::leftMouseDown, {960, 540}, CGMouseButton::left));
    post(events.createMouseEvent(source, CGEventType::leftMouseUp, {960, 540}, CGMouseButton::left));
    EXPECT_EQ(events.pressedMouseButtons(), 0u);
    post(events.createMouseEvent(source, CGEventType::rightMouseDown, {1060, 590}, CGMouseButton::right));
    EXPECT_EQ(events.pressedMouseButtons(), 2u);
    post(events.createMouseEvent(source, CGEventType::rightMouseUp, {1060, 590}, CGMouseButton::right));
    post(events.createScrollWheelEvent(source, CGScrollEventUnit::line, 1, -1, 0, 0));
    post(events.createScrollWheelEvent(source, CGScrollEventUnit::pixel, 2, 0, -24, 0));
    post(events.createKeyboardEvent(source, 0x00, true)); // a
    post(events.createKeyboardEvent(source, 0x00, false));
    auto text = events.createKeyboardEvent(source, 0, true);
    text->unicodeString = u"b\u20ac";
    post(text);
    ASSERT_TRUE(waitFor([&] { return lines(log("eventdemo.log"), "key key: ").size() >= 6; })) << log("eventdemo.log");
    const std::string seen = log("eventdemo.log");

    const auto buttons = lines(seen, "button ");
    ASSERT_EQ(buttons.size(), 4u) << seen;
    EXPECT_EQ(number(buttons[0], "button"), 272);
    EXPECT_NE(buttons[0].find("state: pressed"), std::string::npos);
    EXPECT_NE(buttons[1].find("state: released"), std::string::npos);
    EXPECT_EQ(number(buttons[2], "button"), 273);
    // Absolute positions: the second click is 100 x 50 points right of and below the first. The
    // oracle counts in its own buffer's units (two to a point when mutter offers scale 2, and
    // mutter may still be fitting the large window), so the direction and proportion are checked.
    const double dx = number(buttons[2], "x") - number(buttons[0], "x");
    const double dy = number(buttons[2], "y") - number(buttons[0], "y");
    EXPECT_GE(dx, 90) << seen;
    ASSERT_GT(dy, 0) << seen;
    EXPECT_NEAR(dx / dy, 2.0, 0.25) << seen;

    EXPECT_EQ(lines(seen, "axis discrete axis: 0 value: 1").size(), 1u) << seen;
    double horizontal = 0;
    for (const auto& line : lines(seen, "axis time"))
        if (line.find("axis: horizontal") != std::string::npos) horizontal = number(line, "value");
    EXPECT_NEAR(horizontal, 24, 0.1) << seen;

    const auto keys = lines(seen, "key key: ");
    ASSERT_EQ(keys.size(), 6u) << seen;
    EXPECT_EQ(number(keys[0], "unicode"), 'a');
    EXPECT_NE(keys[1].find("released"), std::string::npos);
    EXPECT_EQ(number(keys[2], "unicode"), 'b');
    EXPECT_EQ(number(keys[4], "unicode"), 0x20AC);
}

TEST_F(MutterInputTest, TheClipboardGoesBothWays) {
    auto& pasteboard = *mac_.pasteboard;
    const auto before = pasteboard.changeCount();

    // From the host to a client.
    ASSERT_TRUE(pasteboard.setString("Grüße from the host ✓", pasteboardType::string));
    EXPECT_GT(pasteboard.changeCount(), before);
    EXPECT_EQ(run({"wl-paste", "--no-newline"}, "paste.out"), "Grüße from the host ✓");

    // From a client to the host.
    const auto set = pasteboard.changeCount();
    auto copier = gnome_->launch({"wl-copy", "--foreground", "copied by a person: 漢字"}, "copy.log");
    ASSERT_TRUE(copier);
    ASSERT_TRUE(waitFor([&] { return pasteboard.changeCount() > set; })) << log("copy.log");
    const auto types = pasteboard.types();
    EXPECT_NE(std::find(types.begin(), types.end(), std::string(pasteboardType::string)), types.end());
    EXPECT_EQ(pasteboard.stringForType(pasteboardType::string), "copied by a person: 漢字");
    EXPECT_FALSE(pasteboard.setString("png", pasteboardType::png));
}

TEST_F(MutterInputTest, TextOffTheKeymapIsPastedThroughTheClipboard) {
    auto oracle = startOracle();
    ASSERT_TRUE(oracle) << log("eventdemo.log");
    auto& events = *mac_.events;
    auto source = events.createEventSource(CGEventSourceStateID::hidSystemState);
    auto text = events.createKeyboardEvent(source, 0, true);
    text->unicodeString = u"x\u6f22\u5b57";
    post(text);
    // "x" is typed; the rest, which no key types, is pasted: Ctrl+V reaches the client and the
    // clipboard holds it.
    ASSERT_TRUE(waitFor([&] { return lines(log("eventdemo.log"), "key key: 47").size() >= 2; })) << log("eventdemo.log");
    const auto keys = lines(log("eventdemo.log"), "key key: ");
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(number(keys[0], "unicode"), 'x');
    EXPECT_NE(lines(log("eventdemo.log"), "key key: 29").size(), 0u);
    EXPECT_EQ(run({"wl-paste", "--no-newline"}, "paste.out"), "漢字");
}

} // namespace
