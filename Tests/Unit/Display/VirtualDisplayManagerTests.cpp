#include "Host/Display/DisplayError.h"
#include "Host/Display/VirtualDisplayManager.h"
#include "Platform/Runtime/Coroutine.h"
#include "Tests/Support/MainQueueFixture.h"
#include "Tests/Support/Thrown.h"

#include <gmock/gmock.h>

using namespace platform;
using host::BroughtWindows;
using host::DisplayError;
using host::VirtualDisplayManager;
using testing::HasSubstr;
using testing::Not;

namespace {

class VirtualDisplayTest : public testsupport::MainQueueFixture {
protected:
    DisplayID builtIn = mac.addDisplay({.name = "Built-in"});
    Pid app = mac.addApp({.bundleID = "com.example.editor", .name = "Editor"});
    std::shared_ptr<VirtualDisplayManager> manager = VirtualDisplayManager::make();

    // Goes through the main queue because the manager's ensure throws std::logic_error when called
    // from elsewhere. An exception thrown inside comes out to the caller, which the error tests
    // rely on.
    VirtualDisplayManager::Ensured ensure(const std::string& owner, std::uint32_t serial, int w, int h,
                                          double rate = 60) {
        return onMain([&] { return manager->ensure(owner, serial, w, h, rate); });
    }
    void release(const std::string& owner, double after) {
        onMain([&] { manager->release(owner, after); });
    }
    bool present(DisplayID id) { return mac.display(id).has_value(); }
    // Only for a display that exists: the optional is dereferenced without a check.
    Rect bounds(DisplayID id) { return mac.display(id)->bounds; }

    // A window of the app on the virtual display, recorded as brought from `from`.
    std::uint64_t bring(Rect at, std::optional<lynt::Rect> from) {
        // The caller gives a frame in global coordinates and has to place it on the virtual
        // display itself. With no `from`, the entry stands for a window whose earlier place is
        // unknown.
        auto id = mac.addWindow(app, at);
        manager->brought()->entries.push_back({{app, id}, from});
        return id;
    }

    // Runs settledInfo to its end on the main queue; the virtual time it took comes back too.
    std::pair<lynt::DisplayInfo, double> settle(int w, int h, double rate = 60) {
        auto result = std::make_shared<std::optional<lynt::DisplayInfo>>();
        auto start = runtime->now();
        // Captures nothing on purpose: a coroutine's captures live in the lambda object, which is
        // gone once this function returns, while its parameters are copied into the coroutine's
        // frame. The shared result stays valid for the same reason.
        auto wait = [](std::shared_ptr<VirtualDisplayManager> m, int w, int h, double rate,
                       std::shared_ptr<std::optional<lynt::DisplayInfo>> out) -> asio::awaitable<void> {
            *out = co_await m->settledInfo(w, h, rate);
        };
        platform::spawn(runtime->mainQueue(), wait(manager, w, h, rate, result));
        // Lets a wait that needs no time finish before the clock moves, so such a call reports
        // exactly 0. After that the time is measured in steps of 0.01 s, for at most 10 s.
        runtime->runUntilIdle();
        for (int i = 0; i < 1000 && !*result; ++i) advance(0.01);
        // An ASSERT can't be used in a function that returns a value, so a wait that never ends is
        // reported here and a default DisplayInfo goes back.
        EXPECT_TRUE(*result);
        return {result->value_or(lynt::DisplayInfo{}),
                std::chrono::duration<double>(runtime->now() - start).count()};
    }
};

TEST_F(VirtualDisplayTest, MakesASquareDisplayWithTheProductsIdentity) {
    auto ensured = ensure("A", 7, 1194, 834, 120);
    EXPECT_EQ(ensured.refreshRate, 120);
    ASSERT_EQ(world().virtualDescriptors.size(), 1u);
    const auto& d = world().virtualDescriptors[0];
    EXPECT_EQ(d.name, "Ovalis");
    EXPECT_EQ(d.vendorID, 0x5A37u);
    EXPECT_EQ(d.productID, 0x4C59u);
    EXPECT_EQ(d.serialNum, 7u);
    // The limit is square although the device isn't, and leaves room for 1194 × 2 = 2388 pixels.
    // Over 280.8 mm, 2432 pixels come to about 220 per inch.
    EXPECT_EQ(d.maxPixelsWide, 2432u);
    EXPECT_EQ(d.maxPixelsHigh, 2432u);
    EXPECT_NEAR(d.sizeInMillimeters.width, 280.8, 0.05);
    EXPECT_EQ(d.sizeInMillimeters.height, d.sizeInMillimeters.width);
    ASSERT_EQ(world().virtualSettingsApplied.size(), 1u);
    EXPECT_TRUE(world().virtualSettingsApplied[0].hiDPI);
    EXPECT_EQ(manager->displayID(), ensured.id);
    EXPECT_EQ(manager->owner(), "A");
}

// A rate above 60 gets a second try at 60; a request for 60 itself has nothing to fall back to, so
// it is tried once. The simulation records refused settings too, which makes `tried` the full list
// of attempts in order.
TEST_F(VirtualDisplayTest, RefreshRateFallsBackTo60OnceAndOnlyFromAbove) {
    struct Case {
        double maxRate, requested;
        std::optional<double> accepted; // none: applyFailed
        std::vector<double> tried;
    } cases[] = {
        {60, 120, 60, {120, 60}},
        {120, 120, 120, {120}},
        {30, 60, std::nullopt, {60}},
        {30, 120, std::nullopt, {120, 60}},
    };
    int serial = 1;
    for (auto& c : cases) {
        SCOPED_TRACE(c.requested);
        world().virtualMaxRefreshRate = c.maxRate;
        world().virtualSettingsApplied.clear();
        // A new serial per case makes the manager start with a fresh display, so nothing carries
        // over from the case before.
        const auto id = std::uint32_t(serial++);
        if (c.accepted) {
            EXPECT_EQ(ensure("A", id, 1194, 834, c.requested).refreshRate, *c.accepted);
        } else {
            auto error = testsupport::thrown<DisplayError>([&] { ensure("A", id, 1194, 834, c.requested); });
            EXPECT_EQ(error, DisplayError::applyFailed());
            // A refused mode doesn't remove the display, unlike a failed creation, after which the
            // identifier is 0.
            EXPECT_NE(manager->displayID(), 0u); // kept for the next attempt
        }
        std::vector<double> tried;
        for (auto& s : world().virtualSettingsApplied) tried.push_back(s.modes.at(0).refreshRate);
        EXPECT_EQ(tried, c.tried);
    }
}

TEST_F(VirtualDisplayTest, ReusesTheDisplayUnlessItIsTooSmallRotatedOrAnotherDevices) {
    const auto first = ensure("A", 7, 1194, 834).id;
    EXPECT_EQ(ensure("A", 7, 1000, 700).id, first);
    // The display belongs to the device serial and not to the owner: another session with the same
    // serial takes it over as it is.
    EXPECT_EQ(ensure("B", 7, 1194, 834).id, first);
    EXPECT_EQ(world().virtualDescriptors.size(), 1u);
    EXPECT_EQ(world().virtualSettingsApplied.size(), 3u); // the mode is applied again every time

    const auto rotated = ensure("A", 7, 834, 1194).id;
    EXPECT_NE(rotated, first);
    EXPECT_FALSE(present(first));
    // Needs a new display on two counts: it turns back to landscape, and 1300 × 2 = 2600 pixels
    // exceed the 2432 that were enough for 1194.
    const auto larger = ensure("A", 7, 1300, 1000).id;
    EXPECT_NE(larger, rotated);
    const auto other = ensure("A", 8, 1300, 1000).id;
    EXPECT_NE(other, larger);
    // needsNewDisplay only answers. The first size is smaller than the current 1300 × 1000 in the
    // same orientation, so the display can stay; the second is upright and taller.
    EXPECT_FALSE(manager->needsNewDisplay(8, 1216, 900));
    EXPECT_TRUE(manager->needsNewDisplay(8, 1300, 1400));
}

TEST_F(VirtualDisplayTest, CreationFailuresAreTheirOwnErrors) {
    struct Case {
        const char* name;
        std::function<void(SimWorld&)> script;
        DisplayError error;
    } cases[] = {
        {"unsupported", [](SimWorld& w) { w.virtualSupported = false; }, DisplayError::unsupported()},
        {"refused", [](SimWorld& w) { w.virtualCreateFails = true; }, DisplayError::createFailed()},
        {"identifier 0", [](SimWorld& w) { w.virtualCreateGivesZeroID = true; }, DisplayError::createFailed()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        world().virtualSupported = true;
        world().virtualCreateFails = world().virtualCreateGivesZeroID = false;
        c.script(world());
        EXPECT_EQ(testsupport::thrown<DisplayError>([&] { ensure("A", 7, 1194, 834); }), c.error);
        EXPECT_EQ(manager->displayID(), 0u);
    }
    EXPECT_STREQ(DisplayError::unsupported().what(), "This desktop doesn\u2019t offer virtual displays.");
    EXPECT_STREQ(DisplayError::createFailed().what(),
                 "The desktop couldn\u2019t make a display for this device.");
    EXPECT_STREQ(DisplayError::applyFailed().what(), "The desktop refused the display size for this device.");
    EXPECT_EQ(DisplayError::applyFailed().description(), "applyFailed");
    EXPECT_THROW(manager->ensure("A", 7, 1194, 834, 60), std::logic_error); // off the main queue
}

TEST_F(VirtualDisplayTest, ANewSerialPutsThePreviousDevicesWindowsBackFirst) {
    const auto id = ensure("A", 7, 1194, 834).id;
    const auto v = bounds(id);
    auto window = bring({v.minX() + 100, 100, 400, 300}, lynt::Rect{50, 60, 400, 300});
    captureLog();
    // A different serial replaces the display, so windows on the old one have to leave while it
    // still exists. Afterwards the list is empty and the next device starts without entries.
    ensure("B", 8, 1194, 834);
    EXPECT_EQ(mac.windowFrame(window), (Rect{50, 60, 400, 300}));
    EXPECT_TRUE(manager->brought()->entries.empty());
    EXPECT_THAT(log(), HasSubstr("host: put Editor back to 50,60 400x300 at session end\n"));

    // The same serial at a new size keeps what was brought.
    bring({bounds(manager->displayID()).minX() + 10, 100, 400, 300}, std::nullopt);
    // Turning the device also replaces the display, but the session goes on, so the entry must
    // survive for the real end.
    ensure("B", 8, 834, 1194);
    EXPECT_EQ(manager->brought()->entries.size(), 1u);
}

// Without windows the display goes exactly at 10 s. With one, 10 s is when the window is put back,
// and the display follows 0.3 s later so that the application has time to move it. The checks at
// 9.99, 10, 10.29 and 10.3 s enclose both moments.
TEST_F(VirtualDisplayTest, TeardownWaitsForMovedWindows) {
    struct Case {
        bool withWindow;
        double goneAfter;
    } cases[] = {{false, 10.0}, {true, 10.3}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.withWindow);
        const auto id = ensure("A", 7, 1194, 834).id;
        if (c.withWindow) bring({bounds(id).minX() + 10, 100, 400, 300}, std::nullopt);
        release("A", 10);
        advance(9.99);
        EXPECT_TRUE(present(id));
        advance(0.01);
        EXPECT_EQ(present(id), c.withWindow);
        advance(0.29);
        EXPECT_EQ(present(id), c.withWindow);
        advance(0.01);
        EXPECT_FALSE(present(id));
        EXPECT_EQ(manager->displayID(), 0u);
        EXPECT_EQ(manager->owner(), std::nullopt);
    }
}

// In each race the display must survive, because a later call has overtaken the pending removal or
// the release came from a session that doesn't own it. Comparing owners isn't enough: when A
// returns, the old timer still names A and must be void all the same.
TEST_F(VirtualDisplayTest, OwnershipRacesBetweenReleaseAndEnsure) {
    struct Case {
        const char* name;
        std::function<void()> race;
    } cases[] = {
        {"another session's release", [&] { release("B", 1); advance(20); }},
        {"ensure before the teardown", [&] { release("A", 10); advance(5); ensure("B", 7, 1194, 834); advance(20); }},
        {"same owner again", [&] { release("A", 10); advance(5); ensure("A", 7, 1194, 834); advance(20); }},
        {"ensure between put-back and removal",
         [&] {
             bring({bounds(manager->displayID()).minX() + 10, 100, 400, 300}, std::nullopt);
             release("A", 10);
             // At 10.1 s the window has been put back, but the removal due at 10.3 s is still
             // ahead, and ensure has to stop that second stage too.
             advance(10.1);
             ensure("A", 7, 1194, 834);
             advance(20);
         }},
        {"release rescheduled", [&] { release("A", 10); advance(5); release("A", 60); advance(50); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also hands the display back to A after the case that leaves it with B. The display
        // itself is the same one throughout.
        const auto id = ensure("A", 7, 1194, 834).id;
        c.race();
        EXPECT_TRUE(present(id));
        EXPECT_EQ(manager->displayID(), id);
    }
}

TEST_F(VirtualDisplayTest, TheSystemTerminatingTheDisplayForgetsItAndItsWindows) {
    const auto id = ensure("A", 7, 1194, 834).id;
    bring({bounds(id).minX() + 10, 100, 400, 300}, lynt::Rect{1, 1, 400, 300});
    mac.terminateVirtualDisplay(id);
    runtime->runUntilIdle();
    EXPECT_EQ(manager->displayID(), 0u);
    EXPECT_TRUE(manager->brought()->entries.empty());
    // Only the display is gone; the session still owns the manager until its release runs out, so
    // a release by A is still accepted.
    EXPECT_EQ(manager->owner(), "A");
    release("A", 10);
    advance(10);
    EXPECT_EQ(manager->owner(), std::nullopt);
    EXPECT_NE(ensure("A", 7, 1194, 834).id, id);
}

TEST_F(VirtualDisplayTest, QuittingPutsWindowsBackAndGivesThemTimeOnlyWhenItMovedSome) {
    const auto id = ensure("A", 7, 1194, 834).id;
    mac.postWillTerminate();
    runtime->runUntilIdle();
    EXPECT_TRUE(world().runLoopRuns.empty());
    auto window = bring({bounds(id).minX() + 10, 100, 400, 300}, lynt::Rect{5, 5, 400, 300});
    mac.postWillTerminate();
    runtime->runUntilIdle();
    // A quitting application's queue won't run a delayed step, so the 0.3 s are spent in the run
    // loop instead. The first notification found no windows to move and added no wait.
    EXPECT_EQ(world().runLoopRuns, (std::vector<double>{0.3}));
    EXPECT_EQ(mac.windowFrame(window), (Rect{5, 5, 400, 300}));
}

TEST_F(VirtualDisplayTest, SettledInfoReturnsAtOnceWhenTheModeIsAlreadyRight) {
    world().virtualStartsInHiDPI = true;
    ensure("A", 7, 1194, 834, 120);
    captureLog();
    auto [info, took] = settle(1194, 834, 120);
    // The fields are points, then pixels at twice the points, then the refresh rate.
    EXPECT_EQ(info, (lynt::DisplayInfo{1194, 834, 2388, 1668, 120}));
    EXPECT_EQ(took, 0);
    EXPECT_EQ(log(), "");
}

TEST_F(VirtualDisplayTest, SettledInfoSelectsTheHiDPIModeAndWaitsForALateSwitch) {
    const auto id = ensure("A", 7, 1194, 834, 60).id;
    // The switch takes effect at 0.12 s, between two checks 50 ms apart, so it is noticed at 0.15
    // s.
    world().display(id)->modeSwitchDelay = 0.12;
    auto [info, took] = settle(1194, 834, 60);
    EXPECT_EQ(info, (lynt::DisplayInfo{1194, 834, 2388, 1668, 60}));
    EXPECT_NEAR(took, 0.15, 1e-6); // the third check, 100 ms after the first
}

TEST_F(VirtualDisplayTest, SettledInfoRetriesARefusedSwitchEveryTenChecksThenGivesUp) {
    const auto id = ensure("A", 7, 1194, 834, 60).id;
    world().display(id)->refuseModeSwitches = -1;
    captureLog();
    auto [info, took] = settle(1194, 834, 60);
    const auto text = log();
    // 80 checks have 79 pauses between them, 3.95 s in all; there is no pause after the last one.
    // The switch is requested at the first check and at every tenth after it, which gives 8
    // refusals.
    EXPECT_NEAR(took, 79 * 0.05, 1e-6);
    // Checks 1, 11, ..., 71.
    EXPECT_EQ(occurrences(text, "host: HiDPI switch refused (1004), trying again\n"), 8);
    EXPECT_THAT(text, HasSubstr("ERROR host: 1194x834 HiDPI didn't take (selected: false, current "
                                "1194x834@1194); modes: 1194x834@2388 1194x834@1194\n"));
    // Giving up still returns a result, and it describes the mode really in use: 1194 pixels
    // across, not the 2388 that were asked for.
    EXPECT_EQ(info, (lynt::DisplayInfo{1194, 834, 1194, 834, 60}));
}

TEST_F(VirtualDisplayTest, SettledInfoWithoutAHiDPIModeOrDisplay) {
    world().virtualOffersHiDPI = false;
    ensure("A", 7, 1194, 834, 60);
    captureLog();
    auto [info, took] = settle(1194, 834, 60);
    EXPECT_THAT(log(), HasSubstr("(selected: false, current 1194x834@1194); modes: 1194x834@1194\n"));
    EXPECT_EQ(info, (lynt::DisplayInfo{1194, 834, 1194, 834, 60}));

    mac.terminateVirtualDisplay(manager->displayID());
    runtime->runUntilIdle();
    captureLog();
    std::tie(info, took) = settle(1194, 834, 30);
    EXPECT_THAT(log(), HasSubstr("(selected: false, current none); modes: \n"));
    // With no display to read, the answer is worked out from the request: twice the points in
    // pixels, at the requested 30.
    EXPECT_EQ(info, (lynt::DisplayInfo{1194, 834, 2388, 1668, 30}));
}

TEST_F(VirtualDisplayTest, WithoutAScalePerDisplayThePlainModeSettlesAtOnce) {
    world().virtualHasPerDisplayHiDPI = false;
    world().virtualOffersHiDPI = false;
    ensure("A", 7, 1194, 834, 60);
    captureLog();
    auto [info, took] = settle(1194, 834, 60);
    EXPECT_EQ(took, 0);
    EXPECT_EQ(info, (lynt::DisplayInfo{1194, 834, 1194, 834, 60}));
    EXPECT_THAT(log(), Not(HasSubstr("HiDPI")));

    // A mode that does not match still ends the wait with what the display has, at 1x.
    mac.terminateVirtualDisplay(manager->displayID());
    runtime->runUntilIdle();
    std::tie(info, took) = settle(1194, 834, 30);
    EXPECT_EQ(info, (lynt::DisplayInfo{1194, 834, 1194, 834, 30}));
}

// Real displays left and right of a virtual display's bounds v; putBack is given v.
class PutBackTest : public testsupport::MainQueueFixture {
protected:
    DisplayID left = mac.addDisplay({.name = "Left", .width = 1000, .height = 1000});
    DisplayID right = mac.addDisplay({.name = "Right", .origin = {2000, 0}, .width = 1000, .height = 1000});
    Pid app = mac.addApp({.bundleID = "com.example.editor", .name = "Editor"});
    // Fills the gap between the real displays, x from 1000 to 2000. No simulated display stands
    // there; putBack needs only the rectangle.
    lynt::Rect v{1000, 0, 1000, 1000};
    BroughtWindows brought;

    std::uint64_t add(Rect frame, std::optional<lynt::Rect> saved) {
        auto id = mac.addWindow(app, frame);
        brought.entries.push_back({{app, id}, saved});
        return id;
    }
};

TEST_F(PutBackTest, MovesOnlyWindowsThatAreMostlyOnTheVirtualDisplay) {
    const lynt::Rect saved{10, 10, 100, 100};
    struct Case {
        const char* name;
        Rect frame;
        bool moved;
    } cases[] = {
        {"centre on v", {1100, 100, 400, 300}, true},
        // Centre on v's bottom edge (so not on v); of the part on screen 45 % is on v, 30 % on
        // the left display and 25 % on the right one.
        {"45/30/25", {333, 500, 2222, 1000}, true},
        {"60 % on a real display, 40 % on v", {400, 100, 1000, 100}, false},
        {"not on v at all", {100, 100, 400, 300}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = add(c.frame, saved);
        // The result counts windows actually moved, but the list is emptied either way, so every
        // case starts with its own single entry.
        EXPECT_EQ(brought.putBack(v), c.moved ? 1 : 0);
        EXPECT_EQ(*mac.windowFrame(id), (c.moved ? Rect{10, 10, 100, 100} : c.frame));
        EXPECT_TRUE(brought.entries.empty());
    }
}

TEST_F(PutBackTest, SkipsMinimizedAndFullScreenWindowsAndFitsUnknownOnesOntoTheMainDisplay) {
    auto minimized = add({1100, 100, 400, 300}, lynt::Rect{1, 1, 400, 300});
    world().window(minimized)->minimized = true;
    auto full = add({1100, 100, 400, 300}, lynt::Rect{1, 1, 400, 300});
    world().window(full)->fullScreen = true;
    auto unknown = add({1100, 100, 400, 300}, std::nullopt);
    captureLog();
    EXPECT_EQ(brought.putBack(v), 1);
    // With no saved frame the window keeps its size and is centred across the main display, Left:
    // (1000 - 400) / 2 = 300. The exact log below shows that skipped windows leave no line.
    EXPECT_EQ(*mac.windowFrame(unknown), (Rect{300, 32, 400, 300}));
    EXPECT_EQ(log(), "host: put Editor back to 300,32 400x300 at session end\n");

    add({1100, 100, 400, 300}, std::nullopt);
    // A strip one point wide ends at x = 1001, left of the window at 1100, so nothing is moved.
    // The entry is dropped even so.
    EXPECT_EQ(brought.putBack({1000, 0, 1, 1000}), 0);
    EXPECT_TRUE(brought.entries.empty());
}

// Each answer from the application takes 0.3 s, so the first window uses up the time allowed. It
// is still moved completely; the second stays where it is, and its entry is discarded instead of
// being kept for another try.
TEST_F(PutBackTest, StopsAfterASecondOfSlowApplications) {
    world().app(app)->responseDelay = 0.3;
    auto first = add({1100, 100, 400, 300}, lynt::Rect{1, 1, 400, 300});
    auto second = add({1200, 100, 400, 300}, lynt::Rect{2, 2, 400, 300});
    EXPECT_EQ(brought.putBack(v), 1);
    EXPECT_EQ(*mac.windowFrame(first), (Rect{1, 1, 400, 300}));
    EXPECT_EQ(*mac.windowFrame(second), (Rect{1200, 100, 400, 300}));
    EXPECT_TRUE(brought.entries.empty());
}

} // namespace
