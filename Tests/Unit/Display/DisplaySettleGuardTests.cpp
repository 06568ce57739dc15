#include "Host/Display/DisplaySettleGuard.h"
#include "Host/Display/VirtualDisplayManager.h"
#include "Tests/Support/MainQueueFixture.h"

#include <gmock/gmock.h>

using namespace platform;
using host::DisplaySettleGuard;
using host::VirtualDisplayManager;
using testing::HasSubstr;
using testing::Not;

namespace {

// Two real displays side by side, Editor with a window on each; the guard is made before the
// session's virtual display appears to their right.
class SettleGuardTest : public testsupport::MainQueueFixture {
protected:
    DisplayID builtIn = mac.addDisplay({.name = "Built-in"});
    DisplayID external = mac.addDisplay({.name = "External", .origin = {1920, 0}});
    Pid editor = mac.addApp({.bundleID = "com.example.editor", .name = "Editor"});
    std::uint64_t left = mac.addWindow(editor, {100, 100, 400, 300});
    std::uint64_t right = mac.addWindow(editor, {2000, 100, 600, 400});
    std::shared_ptr<VirtualDisplayManager> manager = VirtualDisplayManager::make();
    std::shared_ptr<DisplaySettleGuard> guard;
    DisplayID lynt = 0;
    bool shouldAct = true;

    // Pending checks hold the guard and call back into the fixture: let them finish first.
    ~SettleGuardTest() override { advance(5); }

    void create() {
        guard = DisplaySettleGuard::make(manager->displayID());
        lynt = onMain([&] { return manager->ensure("S", 7, 1194, 834, 60).id; });
    }
    void watch() {
        onMain([&] {
            guard->watch([this] { return manager->displayID(); }, [this] { return shouldAct; }, manager->brought());
        });
    }
    // The system moving a window onto the virtual display.
    void landOnLynt(std::uint64_t window) {
        auto frame = *mac.windowFrame(window);
        mac.moveWindow(window, {mac.display(lynt)->bounds.minX() + 50, 50, frame.width(), frame.height()});
    }
    Point origin(DisplayID d) { return mac.display(d)->bounds.origin; }
};

TEST_F(SettleGuardTest, RestoresTheArrangementAndKeepsWindowsWhereTheyWereLoggingEachOnce) {
    create();
    mac.moveDisplay(external, {-1920, 0}); // the window on it moves along
    landOnLynt(left);
    captureLog();
    watch();
    advance(0.25);
    EXPECT_EQ(origin(external), (Point{1920, 0}));
    EXPECT_EQ(origin(lynt), (Point{3840, 0}));
    advance(0.2); // 0.2 s after the arrangement holds
    EXPECT_EQ(*mac.windowFrame(left), (Rect{100, 100, 400, 300}));
    EXPECT_EQ(*mac.windowFrame(right), (Rect{2000, 100, 600, 400}));

    advance(0.5);
    mac.moveDisplay(external, {0, 1080});
    landOnLynt(left);
    advance(1.0); // the checks at 0.8 and 1.6 s
    EXPECT_EQ(origin(external), (Point{1920, 0}));
    EXPECT_EQ(*mac.windowFrame(left), (Rect{100, 100, 400, 300}));
    const auto text = log();
    EXPECT_EQ(occurrences(text, "host: the desktop rearranged the displays; restored\n"), 1);
    EXPECT_EQ(occurrences(text, "host: kept Editor where it was (the desktop had moved it to Lynt's display)\n"), 1);

    advance(2);
    EXPECT_TRUE(world().monitors.empty());
    landOnLynt(left); // after the armed period nothing is undone
    advance(1);
    EXPECT_NE(*mac.windowFrame(left), (Rect{100, 100, 400, 300}));
}

TEST_F(SettleGuardTest, APersonsClickStopsWindowKeepingButNotTheArrangement) {
    create();
    watch();
    advance(0.5);
    mac.personClicks({10, 10});
    mac.moveDisplay(external, {-1920, 0});
    landOnLynt(left);
    advance(0.6);
    EXPECT_TRUE(guard->personActed());
    EXPECT_EQ(origin(external), (Point{1920, 0}));
    EXPECT_NE(*mac.windowFrame(left), (Rect{100, 100, 400, 300}));
}

TEST_F(SettleGuardTest, AHeldButtonOnlyLetsMirroringBeTurnedOff) {
    create();
    world().display(builtIn)->mirrorOf = lynt;
    mac.moveDisplay(external, {-1920, 0});
    mac.personHoldsMouseButton(true);
    captureLog();
    watch();
    advance(0.3);
    EXPECT_EQ(world().display(builtIn)->mirrorOf, 0u);
    EXPECT_EQ(origin(external), (Point{-1920, 0}));
    EXPECT_EQ(log(), "host: Lynt's display was in a mirror set (mirrors 0, mirrored by [" +
                         std::to_string(builtIn) + "]); turned mirroring off (done)\n");

    world().display(lynt)->mirrorOf = external;
    world().refuseCompletions = 1;
    captureLog();
    advance(0.5);
    EXPECT_EQ(log(), "host: Lynt's display was in a mirror set (mirrors " + std::to_string(external) +
                         ", mirrored by []); turned mirroring off (refused 1001)\n");
}

TEST_F(SettleGuardTest, LeavesAloneWhatItCannotTellApartOrWasBroughtOnPurpose) {
    // Two windows of one application with the same frame (within 2 points) are not photographed.
    auto twinA = mac.addWindow(editor, {300, 500, 200, 200});
    auto twinB = mac.addWindow(editor, {301, 501, 200, 200});
    // Another application whose window the session brings onto the display.
    Pid viewer = mac.addApp({.bundleID = "com.example.viewer", .name = "Viewer"});
    auto brought = mac.addWindow(viewer, {900, 600, 300, 200});
    create();
    manager->brought()->entries.push_back({{viewer, brought}, std::nullopt});
    for (auto w : {twinA, brought, right, left}) landOnLynt(w);
    // Two on-screen windows of the process now match the current frame of `right`.
    auto decoy = mac.addWindow(editor, *mac.windowFrame(right));
    world().window(decoy)->subrole = "AXFloatingWindow";
    watch();
    advance(0.5);
    EXPECT_NE(*mac.windowFrame(twinA), (Rect{300, 500, 200, 200}));
    EXPECT_NE(*mac.windowFrame(brought), (Rect{900, 600, 300, 200}));
    EXPECT_NE(*mac.windowFrame(right), (Rect{2000, 100, 600, 400}));
    EXPECT_EQ(*mac.windowFrame(left), (Rect{100, 100, 400, 300})); // the one it can tell apart
    (void)twinB;
}

TEST_F(SettleGuardTest, OtherVirtualDisplaysOfThisProductAreNeverRestored) {
    auto other = mac.platform().virtualDisplays->create({.name = "Ovalis", .productID = 0x4C59, .vendorID = 0x5A37});
    const DisplayID otherID = other->displayID();
    create();
    mac.moveDisplay(otherID, {0, 2000});
    watch();
    advance(0.5);
    EXPECT_EQ(origin(otherID), (Point{0, 2000}));
    EXPECT_EQ(world().configurationsCompleted.size(), 0u);
}

TEST_F(SettleGuardTest, DoesNothingWithoutItsDisplay) {
    create();
    mac.moveDisplay(external, {-1920, 0});
    // No display at watch: never armed, no monitor.
    onMain([&] { guard->watch([] { return DisplayID(0); }, [] { return true; }, manager->brought()); });
    advance(4);
    EXPECT_TRUE(world().monitors.empty());
    EXPECT_EQ(origin(external), (Point{-1920, 0}));

    // The session's display changed after arming: checks do nothing.
    auto second = DisplaySettleGuard::make(lynt);
    DisplayID answer = lynt;
    onMain([&] { second->watch([&] { return answer; }, [] { return true; }, manager->brought()); });
    answer = lynt + 100;
    advance(4);
    EXPECT_EQ(origin(external), (Point{-1920, 0}));
    EXPECT_TRUE(world().monitors.empty());
}

TEST_F(SettleGuardTest, ShouldActFalseOrALateArrangementLeavesWindows) {
    create();
    landOnLynt(left);
    shouldAct = false;
    watch();
    advance(0.3);
    EXPECT_NE(*mac.windowFrame(left), (Rect{100, 100, 400, 300}));

    shouldAct = true;
    mac.moveDisplay(external, {-1920, 0});
    world().refuseCompletions = -1;
    captureLog();
    advance(0.5); // the check at 0.8 s
    advance(1.2); // its whenArranged deadline
    EXPECT_THAT(log(), HasSubstr("host: the displays didn't go back in time; leaving the windows where they "
                                 "are\n"));
    EXPECT_NE(*mac.windowFrame(left), (Rect{100, 100, 400, 300}));
}

} // namespace
