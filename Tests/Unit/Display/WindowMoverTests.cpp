#include "Host/Display/WindowMover.h"
#include "Tests/Support/SimDesktopFixture.h"

using namespace platform;
using host::Window;
using host::WindowMover;

namespace {

class WindowMoverTest : public testsupport::SimDesktopFixture {
protected:
    Pid app = mac.addApp({.bundleID = "com.example.editor", .name = "Editor"});

    Window window(Rect frame) { return {app, mac.addWindow(app, frame)}; }
    std::vector<std::string> writtenAttributes() {
        std::vector<std::string> out;
        for (auto& w : world().axWrites) out.push_back(w.attribute);
        return out;
    }
};

TEST_F(WindowMoverTest, MoveFitsAWindowIntoTheRectangle) {
    // asked is the frame written first, result the one the window ends up with under its minimum
    // size. In {0, 0, 1200, 900} the usable area is {8, 32, 1184, 860}: 8 off the left, right and
    // bottom, 32 off the top. A smaller window keeps its size and is centred across: 1000 + (1200
    // - 400) / 2 = 1400. One that insists on 1300 is wider than the whole rectangle and ends at
    // its left edge, x = 0.
    struct Case {
        Rect frame;
        std::optional<Size> minimum;
        lynt::Rect into;
        lynt::Rect asked;
        lynt::Rect result;
    } cases[] = {
        {{100, 100, 3000, 2000}, {}, {0, 0, 1200, 900}, {8, 32, 1184, 860}, {8, 32, 1184, 860}},
        {{100, 100, 3000, 2000}, Size{1300, 500}, {0, 0, 1200, 900}, {8, 32, 1184, 860}, {0, 32, 1300, 860}},
        {{100, 100, 400, 300}, {}, {1000, 0, 1200, 900}, {1400, 32, 400, 300}, {1400, 32, 400, 300}},
        // Too tall but narrow enough: it keeps its own x.
        {{100, 100, 400, 300}, Size{400, 880}, {0, 0, 1200, 900}, {400, 32, 400, 300}, {400, 32, 400, 880}},
    };
    for (auto& c : cases) {
        auto w = window(c.frame);
        world().window(w.element)->minimumSize = c.minimum;
        world().axWrites.clear();
        WindowMover::move(w, c.into);
        // Checked with ASSERT because the next two lines index into the list; the writes after
        // them settle the final position.
        ASSERT_GE(world().axWrites.size(), 3u);
        EXPECT_EQ(std::get<Point>(world().axWrites[0].value), (Point{c.asked.origin.x, c.asked.origin.y}));
        EXPECT_EQ(std::get<Size>(world().axWrites[1].value), (Size{c.asked.width(), c.asked.height()}));
        EXPECT_EQ(WindowMover::frame(w), c.result);
    }
}

TEST_F(WindowMoverTest, SetFrameWritesPositionSizePosition) {
    auto w = window({0, 0, 100, 100});
    WindowMover::setFrame({10, 20, 300, 200}, w);
    EXPECT_EQ(writtenAttributes(), (std::vector<std::string>{"AXPosition", "AXSize", "AXPosition"}));
    EXPECT_EQ(WindowMover::frame(w), (lynt::Rect{10, 20, 300, 200}));
}

TEST_F(WindowMoverTest, ClosedOrUnansweringWindowsFailSilently) {
    auto w = window({0, 0, 100, 100});
    mac.closeWindow(w.element);
    EXPECT_FALSE(WindowMover::frame(w));
    EXPECT_FALSE(WindowMover::boolValue(w, ax::minimized));
    WindowMover::move(w, {0, 0, 800, 600});
    EXPECT_TRUE(WindowMover::windows(app).empty());
    EXPECT_EQ(w, (Window{app, w.element})); // the identifier stays comparable

    // The app still exists but gives no answers, which must look to callers like an app without
    // windows.
    world().app(app)->answers = false;
    EXPECT_TRUE(WindowMover::windows(app).empty());
    EXPECT_FALSE(WindowMover::frontWindow(app));
}

// A window counts when its centre lies in the rectangle, with the right and bottom edges excluded.
// The centres (200, 200) and (25, 25) pass; minimized and full-screen windows, our own process and
// accessory apps are left out.
TEST_F(WindowMoverTest, WindowsOnTheRectangle) {
    auto inside = window({100, 100, 200, 200});
    auto minimized = window({100, 100, 200, 200});
    world().window(minimized.element)->minimized = true;
    auto full = window({0, 0, 400, 400});
    world().window(full.element)->fullScreen = true;
    auto onRightEdge = window({300, 100, 200, 200}); // centre at x = 400
    auto onBottomEdge = window({100, 300, 200, 200}); // centre at y = 400
    auto own = Window{world().ownPid, mac.addWindow(world().ownPid, {100, 100, 100, 100})};
    auto accessory = mac.addApp({.name = "Helper", .policy = ActivationPolicy::accessory});
    mac.addWindow(accessory, {100, 100, 100, 100});
    auto other = mac.addApp({.name = "Other"});
    auto second = Window{other, mac.addWindow(other, {0, 0, 50, 50})};
    (void)own;
    (void)onRightEdge;
    (void)onBottomEdge;

    EXPECT_EQ(WindowMover::windowsOn({0, 0, 400, 400}), (std::vector<Window>{inside, second}));
}

TEST_F(WindowMoverTest, FrontWindowFallsBackToMainThenFirst) {
    auto first = window({0, 0, 10, 10});
    auto second = window({0, 0, 10, 10});
    auto& a = *world().app(app);
    a.focusedWindow = second.element;
    EXPECT_EQ(WindowMover::frontWindow(app), second);
    // With no focused window the main one must be used, and once that is cleared too, the first.
    a.focusedWindow.reset();
    a.mainWindow = second.element;
    EXPECT_EQ(WindowMover::frontWindow(app), second);
    a.mainWindow.reset();
    EXPECT_EQ(WindowMover::frontWindow(app), first);
}

TEST_F(WindowMoverTest, AppNameAndMakeMain) {
    auto w = window({0, 0, 10, 10});
    EXPECT_EQ(WindowMover::appName(w), "Editor");
    auto nameless = mac.addApp({});
    EXPECT_EQ(WindowMover::appName({nameless, mac.addWindow(nameless, {0, 0, 1, 1})}), "pid " + std::to_string(nameless));

    auto other = window({0, 0, 10, 10});
    world().axWrites.clear();
    WindowMover::makeMain(w, app);
    EXPECT_EQ(writtenAttributes(), (std::vector<std::string>{"AXMain", "AXFocused", "AXFocusedWindow"}));
    EXPECT_EQ(world().zOrder.front(), w.element);
    EXPECT_EQ(WindowMover::frontWindow(app), w);
    (void)other;
}

} // namespace
