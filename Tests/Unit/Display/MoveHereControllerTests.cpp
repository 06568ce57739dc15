#include "Host/App/HostTheme.h"
#include "Host/Display/CurtainView.h"
#include "Host/Display/MoveHereController.h"
#include "Host/Input/InputInjector.h"
#include "Platform/Sim/SimEvents.h"
#include "Tests/Support/MainQueueFixture.h"

#include <gmock/gmock.h>

using namespace platform;
using host::MoveHereController;
using testing::HasSubstr;
using testing::Not;

namespace {

// A built-in display, an external one to its right and the session's display beyond it; Editor
// has one window on each real display.
class MoveHereTest : public testsupport::MainQueueFixture {
protected:
    DisplayID builtIn = mac.addDisplay({.name = "Built-in"});
    DisplayID external = mac.addDisplay({.name = "External", .origin = {1920, 0}});
    // Its left edge is the offset used throughout: making this display main subtracts 3840 from
    // the x of everything else, so a window at x = 100 on the built-in display is then at -3740.
    // Restoring the arrangement adds 3840 again.
    DisplayID lynt = mac.addDisplay({.name = "Lynt", .origin = {3840, 0}, .width = 1200, .height = 900});
    Pid editor = mac.addApp({.bundleID = "com.example.editor", .name = "Editor"});
    std::uint64_t onBuiltIn = mac.addWindow(editor, {100, 100, 400, 300});
    std::uint64_t onExternal = mac.addWindow(editor, {2000, 100, 600, 400});
    std::shared_ptr<MoveHereController> controller = MoveHereController::make();
    // Raised by the callback given to activate. Nothing resets it, so a test compares running
    // totals.
    int localKeys = 0;

    // With Editor in front, a key press goes to another application than the host, which is what
    // the global key monitor sees. The test of the local monitor changes the frontmost process
    // itself.
    MoveHereTest() { mac.activateApp(editor); }

    // A display of 0 stands for the fixture's own lynt display. The device name, kind and
    // connection passed here are the ones the curtain test looks for in the texts.
    void activate(DisplayID display = 0) {
        onMain([&] {
            controller->activate(display ? display : lynt, "Anna's iPad", "ipad", "USB", [this] { ++localKeys; });
        });
    }
    void deactivate(const std::string& reason, bool lock) { onMain([&] { controller->deactivate(reason, lock); }); }
    Point origin(DisplayID d) { return mac.display(d)->bounds.origin; }
    // Keeps the order of the simulated curtains, so a comparison with the result checks their
    // order as well as which screens they are on.
    std::vector<std::optional<DisplayID>> curtainScreens() {
        std::vector<std::optional<DisplayID>> screens;
        for (auto& c : mac.curtains()) screens.push_back(c.screen);
        return screens;
    }
};

TEST_F(MoveHereTest, MovesWindowsOntoTheMainVirtualDisplayBehindCurtains) {
    captureLog();
    activate();
    // The displays are already rearranged when activate returns, while curtains and window moves
    // are still to come.
    EXPECT_EQ(origin(lynt), (Point{0, 0}));
    EXPECT_EQ(origin(builtIn), (Point{-3840, 0}));
    EXPECT_TRUE(mac.curtains().empty());
    advance(0.59);
    EXPECT_EQ(*mac.windowFrame(onBuiltIn), (Rect{-3740, 100, 400, 300})); // moved with its display only
    advance(0.01);
    // Centred across the 1200 points of the virtual display: (1200 - 400) / 2 = 400 here and (1200
    // - 600) / 2 = 300 for the wider window below. Both keep their size.
    EXPECT_EQ(*mac.windowFrame(onBuiltIn), (Rect{400, 32, 400, 300}));
    EXPECT_EQ(*mac.windowFrame(onExternal), (Rect{300, 32, 600, 400}));
    EXPECT_EQ(curtainScreens(), (std::vector<std::optional<DisplayID>>{builtIn, external}));
    const auto text = log();
    EXPECT_THAT(text, HasSubstr("host: move here: main display now " + std::to_string(lynt) + "\n"));
    EXPECT_THAT(text, HasSubstr("host: move here: main display " + std::to_string(lynt) +
                                ", 2 window(s) moved, curtains on displays [" + std::to_string(builtIn) + ", " +
                                std::to_string(external) + "]\n"));
}

TEST_F(MoveHereTest, TheCurtainSaysWhoUsesTheMac) {
    activate();
    advance(0.6);
    ASSERT_EQ(world().curtains.size(), 2u);
    const auto& curtain = world().curtains[0].window;
    EXPECT_EQ(curtain.frame, mac.display(builtIn)->bounds);
    EXPECT_EQ(curtain.level, mac.platform().overlays->shieldingWindowLevel());
    EXPECT_EQ(curtain.background, Color::rgb(0, 0, 0));
    EXPECT_TRUE(curtain.opaque);
    EXPECT_FALSE(curtain.hasShadow);
    EXPECT_FALSE(curtain.ignoresMouseEvents);
    EXPECT_EQ(curtain.collectionBehavior, 0x151u);
    ASSERT_EQ(curtain.content.size(), 3u);

    const auto& centre = curtain.content[0];
    EXPECT_EQ(centre.alignment, Alignment::centre);
    ASSERT_EQ(centre.node.children.size(), 3u);
    EXPECT_EQ(centre.node.spacing, 14);
    EXPECT_EQ(centre.node.padding, EdgeInsets::all(40));
    EXPECT_EQ(centre.node.children[0].kind, OverlayNode::Kind::appIcon);
    EXPECT_EQ(centre.node.children[0].size, 72);
    EXPECT_TRUE(centre.node.children[0].accessibilityHidden);
    EXPECT_EQ(centre.node.children[1].text, "This computer is being used from Anna's iPad");
    EXPECT_EQ(centre.node.children[1].fontSize, 26);
    EXPECT_EQ(centre.node.children[1].weight, FontWeight::bold);
    EXPECT_EQ(centre.node.children[2].text,
              "Its windows are on the iPad, so this screen stays dark until the session ends.");
    EXPECT_EQ(centre.node.children[2].color, host::HostTheme::ink2());
    EXPECT_EQ(centre.node.children[2].maxWidth, 460);

    const auto& badge = curtain.content[1];
    EXPECT_EQ(badge.alignment, Alignment::topTrailing);
    EXPECT_EQ(badge.node.children.at(0).color, host::HostTheme::accent());
    EXPECT_EQ(badge.node.children.at(1).text, "Encrypted \u00B7 USB");
    EXPECT_EQ(badge.node.capsuleBackground, Color::rgb(255, 255, 255, 0.08));
    EXPECT_EQ(badge.node.padding, (EdgeInsets{5, 10, 5, 10}));
    EXPECT_EQ(badge.node.outerPadding, EdgeInsets::all(16));

    const auto& footer = curtain.content[2];
    EXPECT_EQ(footer.alignment, Alignment::bottom);
    EXPECT_EQ(footer.node.children.at(0).text, "lock");
    EXPECT_EQ(footer.node.children.at(1).text, "Press any key to end the session. The computer locks.");
    EXPECT_EQ(footer.node.outerPadding, (EdgeInsets{0, 0, 26, 0}));

    // An iPhone, and the text before any activation.
    host::CurtainText phone{"Ben", "iphone", "Network"};
    EXPECT_EQ(phone.body(), "Its windows are on the iPhone, so this screen stays dark until the session ends.");
    EXPECT_EQ(host::CurtainText{}.badge(), "Encrypted \u00B7 Wi\u2011Fi");
}

// A key is ignored if it carries the marker or comes from the host's own process; either sign
// alone is enough. The three injected variants check both together, then the marker alone, then
// the process alone.
TEST_F(MoveHereTest, OnlyAPersonsKeyAtTheMacCounts) {
    activate();
    runtime->runUntilIdle();
    // Typed on the device: injected with the marker.
    host::InputInjector injector;
    injector.key(4, true, {});
    injector.key(4, false, {});
    runtime->runUntilIdle();
    EXPECT_EQ(localKeys, 0);
    {
        // Marked but from no process of ours, and ours without the marker.
        std::lock_guard lock(world().mutex);
        // Built by hand and dispatched straight into the simulation under its lock, so the event
        // gets the marker but no source process of ours.
        CGEvent marked;
        marked.type = CGEventType::keyDown;
        marked.setIntegerValueField(cgfield::eventSourceUserData, MoveHereController::injectedEventMarker);
        SimEvents::dispatch(world(), marked);
    }
    auto own = mac.platform().events->createKeyboardEvent(std::nullopt, 0, true);
    mac.platform().events->post(CGEventTapLocation::hidEventTap, *own);
    runtime->runUntilIdle();
    EXPECT_EQ(localKeys, 0);

    // The callback only counts and the controller stays active afterwards, which is why a second
    // key counts as well. Ending the session on a key is up to whoever supplies the callback.
    mac.personPressesKey(0);
    runtime->runUntilIdle();
    EXPECT_EQ(localKeys, 1);
    // The host in front: the local monitor sees it.
    world().frontmost = world().ownPid;
    mac.personPressesKey(0);
    runtime->runUntilIdle();
    EXPECT_EQ(localKeys, 2);

    // Deactivation must take both monitors away; one left behind would report keys for a session
    // that is over.
    deactivate("the device chose Extend", false);
    mac.personPressesKey(0);
    runtime->runUntilIdle();
    EXPECT_EQ(localKeys, 2);
    EXPECT_TRUE(world().monitors.empty());
}

TEST_F(MoveHereTest, AMissingKeyMonitorIsAnError) {
    world().monitorsFail = true;
    captureLog();
    activate();
    EXPECT_THAT(log(), HasSubstr("ERROR host: move here: couldn\u2019t install the global key monitor, so a "
                                 "key pressed at the computer won\u2019t end the session\n"));
}

TEST_F(MoveHereTest, DeactivationRestoresTheArrangementThenTheWindowsAndLocks) {
    activate();
    advance(0.6);
    captureLog();
    deactivate("Someone pressed a key at the computer, so the session ended and the computer locked.", true);
    EXPECT_EQ(origin(builtIn), (Point{0, 0}));
    EXPECT_TRUE(mac.curtains().empty());
    EXPECT_EQ(world().immediateLocks, 1); // locks without waiting for the windows
    advance(0.19);
    EXPECT_EQ(*mac.windowFrame(onBuiltIn), (Rect{3840 + 400, 32, 400, 300}));
    advance(0.01);
    EXPECT_EQ(*mac.windowFrame(onBuiltIn), (Rect{100, 100, 400, 300}));
    EXPECT_EQ(*mac.windowFrame(onExternal), (Rect{2000, 100, 600, 400}));
    const auto text = log();
    EXPECT_THAT(text, HasSubstr("host: move here ended because Someone pressed a key at the computer, so the "
                                "session ended and the computer locked.\n"));
    EXPECT_THAT(text, HasSubstr("host: locking the computer: move here ended: Someone pressed a key"));
    EXPECT_THAT(text, HasSubstr("host: move here: 2 window(s) put back, main display " +
                                std::to_string(builtIn) + "\n"));
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(controller->virtualID(), lynt);
}

TEST_F(MoveHereTest, DeactivatingWhileInactive) {
    captureLog();
    deactivate("nothing", false);
    EXPECT_EQ(log(), "");
    captureLog();
    deactivate("the session ended", true);
    EXPECT_EQ(log(), "host: locking the computer: move here ended: the session ended\n");
    EXPECT_EQ(world().immediateLocks, 1);
}

TEST_F(MoveHereTest, ActivatingAgainEndsTheFirstWithoutLocking) {
    activate();
    advance(0.6);
    captureLog();
    activate();
    const auto text = log();
    EXPECT_THAT(text, HasSubstr("host: move here ended because starting again\n"));
    // The restart goes through the normal deactivation but must leave out the lock, or the person
    // would be locked out in the middle of switching.
    EXPECT_THAT(text, Not(HasSubstr("locking")));
    EXPECT_EQ(world().immediateLocks, 0);
    EXPECT_TRUE(controller->isActive());
    // The first activation's windows go back once its arrangement holds, which it never does
    // now, so at its deadline.
    captureLog();
    advance(2.2);
    EXPECT_THAT(log(), HasSubstr("host: move here: 2 window(s) put back"));
}

TEST_F(MoveHereTest, WindowsAlreadyThereOrSeenBeforeAreNotRememberedTwice) {
    auto already = mac.addWindow(editor, {3900, 100, 300, 200});
    activate();
    advance(0.6);
    // This window started on the virtual display, so it only shifts with it: 3900 - 3840 = 60. It
    // is not centred like the windows that were moved there.
    EXPECT_EQ(*mac.windowFrame(already), (Rect{60, 100, 300, 200}));
    // A remembered window goes back to a real display and is found again.
    mac.moveWindow(onBuiltIn, {-3000, 200, 400, 300});
    captureLog();
    onMain([&] { controller->displayChanged(lynt); });
    advance(0.6);
    const auto text = log();
    EXPECT_THAT(text, HasSubstr("host: move here: Lynt's display is now " + std::to_string(lynt) + "; main display " +
                                std::to_string(lynt) + "\n"));
    // Only onBuiltIn had left the display, yet the line gives the same 2 as after activation.
    EXPECT_THAT(text, HasSubstr(", 2 window(s) moved, curtains"));
    EXPECT_EQ(*mac.windowFrame(onBuiltIn), (Rect{400, 32, 400, 300}));
    deactivate("done", false);
    advance(0.3);
    // The frame saved first wins. Saving again on the second pass would bring the window back to
    // -3000 + 3840 = 840, 200 instead of 100, 100.
    EXPECT_EQ(*mac.windowFrame(onBuiltIn), (Rect{100, 100, 400, 300}));
    EXPECT_EQ(*mac.windowFrame(already), (Rect{3900, 100, 300, 200})); // never remembered: stays on its display
}

TEST_F(MoveHereTest, AtMostSixWindowsLeaveFullScreenAndReturnToIt) {
    std::vector<std::uint64_t> full;
    for (int i = 0; i < 7; ++i) {
        auto w = mac.addWindow(editor, {0, 0, 1920, 1080});
        world().window(w)->fullScreen = true;
        // Gives each window its own frame to leave full screen to, with x from 0 to 60 in steps of
        // 10.
        world().window(w)->frameBeforeFullScreen = Rect{double(10 * i), 50, 300, 200};
        full.push_back(w);
    }
    captureLog();
    activate();
    advance(0.6);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(world().window(full[std::size_t(i)])->fullScreen);
    EXPECT_TRUE(world().window(full[6])->fullScreen);
    EXPECT_EQ(*mac.windowFrame(full[6]), (Rect{-3840, 0, 1920, 1080})); // moved with its display only
    advance(1.1);                                                        // the repeated step
    const auto text = log();
    // Counted after the step has run twice: still six, so the limit holds for the whole activation
    // and the repeat doesn't take out the seventh window.
    EXPECT_EQ(occurrences(text, "host: move here: took Editor out of full screen\n"), 6);

    // One window now refuses to go back. The loop below starts at 1 because of it, and checks that
    // one refusal doesn't keep the others from returning. The seventh never left full screen and
    // needs no request.
    world().window(full[0])->fullScreenWriteError = AXError::cannotComplete;
    captureLog();
    deactivate("done", false);
    advance(0.2);
    for (int i = 1; i < 6; ++i) EXPECT_TRUE(world().window(full[std::size_t(i)])->fullScreen);
    EXPECT_THAT(log(), HasSubstr("ERROR host: move here: couldn\u2019t restore full screen for Editor (AX "
                                 "-25204)\n"));
}

// Deactivates as soon as the window has left full screen. The request to go back then waits until
// 1.1 s after deactivation, in two steps: frame at 0.2 s, full screen at 1.1 s. In the test above
// 1.1 s had already passed before deactivating, so 0.2 s was enough.
TEST_F(MoveHereTest, FullScreenReturnsOnlyAfterItSettled) {
    auto w = mac.addWindow(editor, {0, 0, 1920, 1080});
    world().window(w)->fullScreen = true;
    activate();
    advance(0.6);
    captureLog();
    deactivate("quick", false);
    advance(0.2);
    EXPECT_FALSE(world().window(w)->fullScreen); // windows back at 0.2 s, full screen at 1.1 s
    advance(0.89);
    EXPECT_FALSE(world().window(w)->fullScreen);
    advance(0.01);
    EXPECT_TRUE(world().window(w)->fullScreen);
    EXPECT_THAT(log(), HasSubstr("host: move here: requested full screen again for Editor\n"));
}

TEST_F(MoveHereTest, CurtainsFollowTheScreensButNeverCoverTheVirtualDisplay) {
    activate();
    advance(0.6);
    mac.unplugDisplay(external);
    // The curtains are adjusted by the screen change itself; displayChanged isn't called until
    // both real displays are gone.
    runtime->runUntilIdle();
    EXPECT_EQ(curtainScreens(), (std::vector<std::optional<DisplayID>>{builtIn}));

    // Only the virtual display: no curtain at all.
    mac.unplugDisplay(builtIn);
    runtime->runUntilIdle();
    captureLog();
    onMain([&] { controller->displayChanged(lynt); });
    advance(0.6);
    EXPECT_TRUE(mac.curtains().empty());
    EXPECT_THAT(log(), HasSubstr("window(s) moved, curtains on displays []\n"));
}

TEST_F(MoveHereTest, RefusalsAreToleratedAndTheWindowsReturnAfterTheDeadline) {
    world().refuseCompletions = -1;
    captureLog();
    activate();
    EXPECT_THAT(log(), HasSubstr("host: move here: main display now " + std::to_string(builtIn) +
                                 " (the desktop refused to make " + std::to_string(lynt) + " main)\n"));
    advance(0.6);
    EXPECT_EQ(*mac.windowFrame(onBuiltIn), (Rect{3840 + 400, 32, 400, 300}));
    EXPECT_EQ(mac.curtains().size(), 2u);

    // The arrangement never comes back: mock a display that moved on its own meanwhile.
    world().refuseCompletions = 0;
    mac.moveDisplay(builtIn, {-50, 0});
    world().refuseCompletions = -1;
    deactivate("done", false);
    advance(2.19);
    EXPECT_EQ(*mac.windowFrame(onBuiltIn), (Rect{3840 + 400, 32, 400, 300}));
    advance(0.02);
    // Saved at activation with no offset (makeMain was refused), so the frames are as they were.
    EXPECT_EQ(*mac.windowFrame(onBuiltIn), (Rect{100, 100, 400, 300}));
}

} // namespace
