/*
 * Checks the list of running applications, its change notifications and icons, and how
 * applications are switched and brought forward, all against a simulated Mac. The fixture starts
 * four ordinary applications and creates RunningApps once one of them is in front; the tests then
 * activate, hide or quit applications and drain the runtime so that the list catches up. Switching
 * and activating are called on the main queue and report their end through a settled callback,
 * which the tests count while they advance virtual time.
 */
#include "Host/System/RunningApps.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Tests/Support/MainQueueFixture.h"

#include <gmock/gmock.h>
#include <png.h>

using namespace platform;
using host::RunningApps;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

class RunningAppsTest : public testsupport::MainQueueFixture {
protected:
    DisplayID builtIn = mac.addDisplay({.name = "Built-in"});
    Pid a = mac.addApp({.bundleID = "com.example.a", .name = "Alpha"});
    Pid b = mac.addApp({.bundleID = "com.example.b", .name = "Beta"});
    Pid c = mac.addApp({.bundleID = "com.example.c", .name = "Gamma"});
    Pid d = mac.addApp({.bundleID = "com.example.d", .name = "Delta"});
    std::shared_ptr<RunningApps> apps;

    RunningAppsTest() {
        // Has to come before make(), because the list takes the frontmost application at that
        // moment as its first entry.
        mac.activateApp(d);
        runtime->runUntilIdle();
        apps = RunningApps::make();
    }

    std::vector<Pid> listed() {
        std::vector<Pid> pids;
        for (auto& app : apps->snapshot()) pids.push_back(app.pid);
        return pids;
    }
    Pid front() { return mac.platform().workspace->frontmostApplication()->pid; }
};

TEST_F(RunningAppsTest, ListsRegularApplicationsMostRecentlyUsedFirst) {
    EXPECT_EQ(listed(), (std::vector<Pid>{d, a, b, c})); // seeded with the frontmost one
    // Each activation moves an application to the head, so the list ends up in the reverse of this
    // order, with d last.
    for (Pid p : {a, b, c}) mac.activateApp(p);
    runtime->runUntilIdle();
    EXPECT_EQ(apps->recent(), (std::vector<Pid>{c, b, a, d}));
    mac.quitApp(b);
    runtime->runUntilIdle();
    EXPECT_EQ(apps->recent(), (std::vector<Pid>{c, a, d}));
    EXPECT_EQ(listed(), (std::vector<Pid>{c, a, d}));

    // Background and accessory applications and the host itself never appear; missing names and
    // bundle identifiers have stand-ins.
    mac.addApp({.bundleID = "com.example.agent", .name = "Agent", .policy = ActivationPolicy::accessory});
    mac.addApp({.bundleID = "com.example.daemon", .policy = ActivationPolicy::prohibited});
    Pid bare = mac.addApp({});
    mac.hideApp(a);
    auto snapshot = apps->snapshot();
    // That is c, a, d and the bare one; the accessory and the prohibited application are left out.
    ASSERT_EQ(snapshot.size(), 4u);
    EXPECT_EQ(snapshot[1], (lynt::RunningApp{a, "com.example.a", "Alpha", false, true}));
    EXPECT_EQ(snapshot[3], (lynt::RunningApp{bare, "pid." + std::to_string(bare), "App", false, false}));
}

TEST_F(RunningAppsTest, ABurstOfChangesGivesOneNotificationAfterTheLast) {
    std::vector<double> posted;
    auto start = runtime->now();
    auto registration = NotificationCenter::defaultCenter().observe(host::lyntRunningAppsChanged, [&] {
        posted.push_back(std::chrono::duration<double>(runtime->now() - start).count());
    });
    EXPECT_EQ(host::lyntRunningAppsChanged, "app.ovalis.OvalisHost.runningAppsChanged");
    // The changes come at 0.0 to 0.9 seconds, 0.1 apart. Each restarts the wait of 0.25 seconds
    // before it can run out, so the only notification comes at 0.9 + 0.25 = 1.15 seconds.
    for (int i = 0; i < 10; ++i) {
        mac.activateApp(i % 2 ? a : b);
        advance(0.1);
    }
    advance(1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NEAR(posted[0], 0.9 + 0.25, 1e-9);

    // Ends the observation; the change made by hiding an application below must no longer reach
    // the callback.
    registration.reset();
    mac.hideApp(a);
    advance(1);
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(RunningAppsTest, IconsAre128PixelRGBAPNGsCachedForGood) {
    auto png = apps->iconPNG("com.example.b");
    ASSERT_TRUE(png);
    png_image image{};
    // libpng requires the version to be set, and the rest zeroed, before reading begins.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
    EXPECT_EQ(image.width, 128u);
    EXPECT_EQ(image.height, 128u);
    // At this point the format still describes the file itself. The assignment below then asks for
    // output in the same layout.
    EXPECT_EQ(image.format, PNG_FORMAT_RGBA);
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    // The simulated icon: the application's colour with a white square in the middle.
    const auto& source = *world().app(b)->icon;
    // Rows of 128 pixels with 4 bytes each: pixel (4, 4) starts at byte (4 * 128 + 4) * 4 = 2064.
    auto at = [&](int x, int y) { return &pixels[std::size_t(y * 128 + x) * 4]; };
    EXPECT_THAT(std::vector<std::uint8_t>(at(4, 4), at(4, 4) + 4),
                ElementsAre(source.rgba[0], source.rgba[1], source.rgba[2], 255));
    EXPECT_THAT(std::vector<std::uint8_t>(at(64, 64), at(64, 64) + 4), ElementsAre(255, 255, 255, 255));

    // The icon was requested while the application ran, so it must still be there after it quits.
    mac.quitApp(b);
    EXPECT_EQ(apps->iconPNG("com.example.b"), png);
    EXPECT_FALSE(apps->iconPNG("com.example.unknown"));
    mac.addApp({.bundleID = "com.example.plain", .withIcon = false});
    EXPECT_FALSE(apps->iconPNG("com.example.plain"));
}

TEST_F(RunningAppsTest, SwitchingWalksOneFrozenListWithinOneAndAHalfSeconds) {
    // Recent order d, c, b, a.
    for (Pid p : {a, b, c, d}) mac.activateApp(p);
    runtime->runUntilIdle();
    // The pause before a switch adds to the 0.6 seconds that end the previous round. A pause of
    // 0.5 makes a gap of 1.1 seconds, which keeps the list d, c, b, a; 2.0 makes 2.6, which takes
    // a new one: a, b, c, d. If the list weren't frozen, activating c would put it first and the
    // next +1 would go back to d instead of on to b.
    struct Step {
        double after;
        int step;
        Pid activated;
    } steps[] = {
        {0, +1, c}, {0.5, +1, b}, {0.5, +1, a}, {0.5, +1, a}, // clamped at the end
        {2.0, -1, a}, // a fresh list (a is now first) stays at index 0
        {0.1, +5, d}, // the same list, clamped
    };
    for (auto& s : steps) {
        advance(s.after);
        int settled = 0;
        onMain([&] { apps->switchApp(s.step, nullptr, nullptr, [&] { ++settled; }); });
        advance(0.6);
        EXPECT_EQ(settled, 1);
        EXPECT_EQ(front(), s.activated);
    }
}

TEST_F(RunningAppsTest, SwitchingWithOneApplicationOnlySettles) {
    for (Pid p : {a, b, c}) mac.quitApp(p);
    runtime->runUntilIdle();
    // Clears earlier writes, so the check at the end sees only what the switch did.
    world().axWrites.clear();
    int settled = 0;
    onMain([&] { apps->switchApp(1, nullptr, nullptr, [&] { ++settled; }); });
    // With nowhere to go the callback comes within the call, without the usual wait; the later
    // check shows that it isn't called a second time.
    EXPECT_EQ(settled, 1);
    advance(1);
    EXPECT_EQ(settled, 1);
    EXPECT_TRUE(world().axWrites.empty());
}

// Adds to the fixture a target area to the right of the 1920 wide built-in display, and records
// which windows activation moved, with their earlier frames, and how often it settled.
class ActivationTest : public RunningAppsTest {
protected:
    lynt::Rect target{1920, 0, 1200, 900};
    std::vector<std::pair<host::Window, lynt::Rect>> remembered;
    int settled = 0;

    void activate(Pid pid, bool withTarget = true) {
        RunningApps::Target onto;
        // Without a target the function stays empty, and activation only brings the application
        // forward.
        if (withTarget) onto = [this] { return std::optional(target); };
        onMain([&] {
            apps->activate(
                pid, onto, [this](const host::Window& w, const lynt::Rect& f) { remembered.push_back({w, f}); },
                [this] { ++settled; });
        });
    }
};

TEST_F(ActivationTest, MovesTheFrontWindowOntoTheTargetAndBringsTheApplicationForward) {
    mac.addDisplay({.name = "Lynt", .origin = {1920, 0}, .width = 1200, .height = 900});
    auto window = mac.addWindow(b, {100, 100, 400, 300});
    mac.hideApp(b);
    activate(b);
    EXPECT_EQ(front(), b);
    EXPECT_FALSE(world().app(b)->hidden);
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(remembered[0].first, (host::Window{b, window}));
    // The frame from before the move, which is what a caller needs to put the window back.
    EXPECT_EQ(remembered[0].second, (lynt::Rect{100, 100, 400, 300}));
    // Centred across the target: 1920 + (1200 - 400) / 2 = 2320. Vertically it sits near the top,
    // as centring would give 300. The size is unchanged.
    EXPECT_EQ(*mac.windowFrame(window), (Rect{2320, 32, 400, 300}));
    // Settling comes at 0.6 seconds: not yet after 0.59, but after the next 0.01.
    advance(0.59);
    EXPECT_EQ(settled, 0);
    advance(0.01);
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(remembered.size(), 1u); // already on the target at the second look
}

TEST_F(ActivationTest, LeavesWindowsThatAreThereMinimizedOrFullScreen) {
    struct Case {
        const char* name;
        Rect frame;
        bool minimized, fullScreen;
    } cases[] = {
        {"already there", {2000, 100, 400, 300}, false, false},
        {"minimized", {100, 100, 400, 300}, true, false},
        {"full screen", {0, 0, 1920, 1080}, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has an application of its own, so its window is the only one that activation
        // can find there.
        auto window = mac.addWindow(c.minimized ? a : c.fullScreen ? b : d, c.frame);
        world().window(window)->minimized = c.minimized;
        world().window(window)->fullScreen = c.fullScreen;
        activate(world().window(window)->pid);
        advance(0.6);
        EXPECT_EQ(*mac.windowFrame(window), c.frame);
    }
    EXPECT_TRUE(remembered.empty());
    // Leaving a window alone still counts as a finished activation, so every case settles.
    EXPECT_EQ(settled, 3);
}

TEST_F(ActivationTest, ActsOnlyOnListedApplications) {
    Pid agent = mac.addApp({.name = "Agent", .policy = ActivationPolicy::accessory});
    // A process that doesn't exist, an accessory application and the host itself. None may cause
    // an accessibility write or a change of the front application, yet each call must still
    // settle, or its caller would wait for good.
    for (Pid pid : {Pid(99999), agent, world().ownPid}) {
        SCOPED_TRACE(pid);
        world().axWrites.clear();
        activate(pid);
        advance(1);
        EXPECT_TRUE(world().axWrites.empty());
        EXPECT_EQ(front(), d);
    }
    EXPECT_EQ(settled, 3);
}

TEST_F(ActivationTest, ActivatesAgainWhenAnotherApplicationTookTheFront) {
    mac.addWindow(b, {100, 100, 400, 300});
    world().app(b)->refusesFrontmost = true;
    captureLog();
    activate(b, false);
    EXPECT_EQ(front(), b); // through the workspace, since accessibility refused
    advance(0.4);
    // Takes the front between the activation and the second look at 0.6 seconds, which has to
    // notice it, log both names and bring Beta forward again.
    mac.activateApp(c);
    advance(0.2);
    EXPECT_THAT(log(), HasSubstr("host: Beta isn't in front yet (Gamma is); activating again\n"));
    EXPECT_EQ(front(), b);
    EXPECT_EQ(settled, 1);
}

} // namespace
