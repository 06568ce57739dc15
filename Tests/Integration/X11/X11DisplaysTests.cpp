// Display services over RandR on real X servers: what is listed (outputs, the root where no CRTC
// runs, output-less monitors), modes switched on the dummy driver, arrangements applied and read
// back in global coordinates, mirroring, and the reconfiguration notification.
#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/X11Displays.h"
#include "Platform/X11/XConnection.h"
#include "Tests/Support/XDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

using platform::CGError;
using platform::DisplayID;
using platform::PrivateDesktop;
using platform::Rect;
using testsupport::XDesktop;

class X11DisplaysTest : public testing::Test {
protected:
    void start(PrivateDesktop::Server server, std::uint32_t width = 1280, std::uint32_t height = 720) {
        XDesktop::Options options;
        options.server = server;
        options.width = width;
        options.height = height;
        options.windowManager = false;
        desktop = XDesktop::start(options);
        if (!desktop->ready()) return;
        connection = platform::XConnection::open(desktop->display());
        ASSERT_TRUE(connection);
        displays = std::make_unique<platform::X11Displays>(connection, runtime->mainQueue());
    }
    void xrandr(std::vector<std::string> arguments) { desktop->xrandr(std::move(arguments)); }
    std::vector<DisplayID> active() {
        std::vector<DisplayID> ids;
        EXPECT_EQ(displays->activeDisplayList(ids), CGError::success);
        return ids;
    }
    DisplayID output(const std::string& name) {
        for (const auto& screen : displays->screens())
            if (screen.localizedName == name) return *screen.screenNumber;
        return 0;
    }
    // Waits (bounded) for the reconfiguration notification on the main queue.
    bool notified(std::atomic<int>& count, int atLeast) {
        return runtime->runUntil([&] { return count >= atLeast; }, std::chrono::seconds(5));
    }

    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::unique_ptr<XDesktop> desktop;
    std::shared_ptr<platform::XConnection> connection;
    std::unique_ptr<platform::X11Displays> displays;
};

TEST_F(X11DisplaysTest, WithoutACrtcTheRootIsTheDisplayAndMonitorsAtItsRightAreDisplaysToo) {
    start(PrivateDesktop::Server::xvfb);
    if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
    // The private desktop runs Xvfb's one output at the desktop's size; without it, the root is all.
    xrandr({"--fb", "1280x720", "--output", "screen", "--off"});
    std::atomic<int> changes{0};
    displays->observeScreenParameters([&] { ++changes; });

    ASSERT_EQ(active().size(), 1u);
    const DisplayID root = displays->mainDisplay();
    EXPECT_EQ(root, connection->root());
    EXPECT_EQ(displays->bounds(root), Rect(0, 0, 1280, 720));
    ASSERT_TRUE(displays->currentMode(root));
    EXPECT_EQ(displays->currentMode(root)->pixelWidth, 1280u);

    // A virtual display as the host makes one: the framebuffer grows, a monitor without outputs.
    xrandr({"--fb", "2114x834"});
    xrandr({"--setmonitor", "OvalisTest", "834/118x834/118+1280+0", "none"});
    ASSERT_TRUE(notified(changes, 1));
    const DisplayID monitor = connection->atom("OvalisTest");
    EXPECT_EQ(active(), (std::vector<DisplayID>{root, monitor}));
    EXPECT_EQ(displays->bounds(monitor), Rect(1280, 0, 834, 834));
    EXPECT_EQ(displays->bounds(root), Rect(0, 0, 1280, 834)) << "the root less the monitor";
    EXPECT_EQ(displays->mainDisplay(), root);
    ASSERT_EQ(displays->allModes(monitor, true).size(), 1u);

    // Its maker tells what X cannot keep.
    displays->describeMonitor(monitor, {0x1234, 0x5678, 60});
    EXPECT_EQ(displays->vendorNumber(monitor), 0x1234u);
    EXPECT_EQ(displays->modelNumber(monitor), 0x5678u);
    EXPECT_EQ(displays->currentMode(monitor)->refreshRate, 60);
    EXPECT_EQ(displays->vendorNumber(root), 0u);

    // Moved by a transaction, then gone.
    auto configuration = displays->beginConfiguration(nullptr);
    ASSERT_TRUE(configuration);
    configuration->configureOrigin(monitor, 1280, 100);
    EXPECT_EQ(displays->completeConfiguration(*configuration, platform::ConfigureOption::forSession), CGError::success);
    EXPECT_EQ(displays->bounds(monitor), Rect(1280, 100, 834, 834));
    configuration->origins.clear();
    configuration->configureOrigin(monitor, -900, 0); // left of the root: the root cannot move
    EXPECT_EQ(displays->completeConfiguration(*configuration, platform::ConfigureOption::forSession),
              CGError::illegalArgument);

    // Monitors come and go without a RandR notification; they are noticed all the same.
    const int before = changes;
    xrandr({"--delmonitor", "OvalisTest"});
    EXPECT_TRUE(notified(changes, before + 1));
    EXPECT_EQ(active(), (std::vector<DisplayID>{root}));
    EXPECT_EQ(displays->bounds(monitor), Rect());
    EXPECT_FALSE(displays->currentMode(monitor));
}

TEST_F(X11DisplaysTest, AMonitorSetOverAnOutputIsListedInItsPlaceAndFollowedAsItChanges) {
    start(PrivateDesktop::Server::xvfb, 1920, 1080);
    if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
    std::atomic<int> changes{0};
    displays->observeScreenParameters([&] { ++changes; });
    const DisplayID screen = output("screen");
    ASSERT_NE(screen, 0u);

    // A wide screen split in two: the left half keeps the output, the right half is an area.
    xrandr({"--setmonitor", "left", "960/254x1080/286+0+0", "screen"});
    xrandr({"--setmonitor", "right", "960/254x1080/286+960+0", "none"});
    ASSERT_TRUE(notified(changes, 1));
    const DisplayID left = connection->atom("left"), right = connection->atom("right");
    ASSERT_EQ(active(), (std::vector<DisplayID>{left, right})) << "the output is not listed";
    EXPECT_EQ(displays->mainDisplay(), left);
    EXPECT_EQ(displays->bounds(left), Rect(0, 0, 960, 1080));
    EXPECT_EQ(displays->bounds(right), Rect(960, 0, 960, 1080));
    EXPECT_EQ(displays->bounds(screen), Rect());
    EXPECT_EQ(displays->currentMode(left)->pixelWidth, 960u);
    EXPECT_EQ(output("left"), left);

    // Changed: the halves follow, and keep their identities.
    int before = changes;
    xrandr({"--delmonitor", "right"});
    xrandr({"--delmonitor", "left"});
    xrandr({"--setmonitor", "left", "1200/318x1080/286+0+0", "screen"});
    xrandr({"--setmonitor", "right", "720/191x1080/286+1200+0", "none"});
    ASSERT_TRUE(notified(changes, before + 1));
    EXPECT_EQ(active(), (std::vector<DisplayID>{left, right}));
    EXPECT_EQ(displays->bounds(right), Rect(1200, 0, 720, 1080));
    EXPECT_EQ(displays->bounds(left), Rect(0, 0, 1200, 1080));

    // Gone: the output is its own display again, under its own identity.
    before = changes;
    xrandr({"--delmonitor", "left"});
    ASSERT_TRUE(notified(changes, before + 1));
    EXPECT_EQ(active(), (std::vector<DisplayID>{screen, right}));
    EXPECT_EQ(displays->mainDisplay(), screen);
    EXPECT_EQ(displays->bounds(screen), Rect(0, 0, 1920, 1080));
}

class X11DummyDisplaysTest : public X11DisplaysTest {
protected:
    // DUMMY0 at 1280x720 and DUMMY1 at 1024x768 on its right.
    void startTwo() {
        start(PrivateDesktop::Server::xorgDummy);
        if (!desktop->ready()) return;
        xrandr({"--newmode", "1024x768_test", "63.50", "1024", "1072", "1176", "1328", "768", "771", "775", "798"});
        xrandr({"--addmode", "DUMMY1", "1024x768_test"});
        xrandr({"--addmode", "DUMMY1", "1280x720"});
        xrandr({"--output", "DUMMY1", "--mode", "1024x768_test", "--right-of", "DUMMY0"});
        xrandr({"--output", "DUMMY0", "--primary"});
        first = output("DUMMY0");
        second = output("DUMMY1");
    }
    DisplayID first = 0, second = 0;
};

TEST_F(X11DummyDisplaysTest, ModesAreListedAndSwitched) {
    startTwo();
    if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
    ASSERT_NE(second, 0u);
    EXPECT_EQ(displays->mainDisplay(), first);
    EXPECT_EQ(active(), (std::vector<DisplayID>{first, second}));
    EXPECT_EQ(displays->bounds(second), Rect(1280, 0, 1024, 768));

    auto modes = displays->allModes(second, true);
    ASSERT_EQ(modes.size(), 2u);
    auto current = displays->currentMode(second);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->width, 1024u);
    EXPECT_NEAR(current->refreshRate, 59.9, 0.1);
    auto wide = std::find_if(modes.begin(), modes.end(), [](const auto& m) { return m.width == 1280; });
    ASSERT_NE(wide, modes.end());

    std::atomic<int> changes{0};
    displays->observeScreenParameters([&] { ++changes; });
    EXPECT_EQ(displays->setMode(second, *wide), CGError::success);
    EXPECT_EQ(displays->currentMode(second)->width, 1280u);
    EXPECT_EQ(displays->bounds(second), Rect(1280, 0, 1280, 720));
    EXPECT_TRUE(notified(changes, 1));

    platform::DisplayMode unknown = *wide;
    unknown.modeID += 999;
    EXPECT_EQ(displays->setMode(second, unknown), CGError::illegalArgument);
    EXPECT_EQ(displays->setMode(12345, *wide), CGError::illegalArgument);
}

TEST_F(X11DummyDisplaysTest, ArrangementsUseGlobalCoordinatesAndTheDisplayAtTheOriginBecomesMain) {
    startTwo();
    if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
    ASSERT_NE(second, 0u);

    // Making the right display main moves everything left: the other display is at a negative
    // origin, which X cannot hold, so the root keeps it at 0 and the primary output moves.
    auto configuration = displays->beginConfiguration(nullptr);
    ASSERT_TRUE(configuration);
    configuration->configureOrigin(first, -1280, 0);
    configuration->configureOrigin(second, 0, 0);
    ASSERT_EQ(displays->completeConfiguration(*configuration, platform::ConfigureOption::forSession), CGError::success);
    EXPECT_EQ(displays->mainDisplay(), second);
    EXPECT_EQ(displays->bounds(second), Rect(0, 0, 1024, 768));
    EXPECT_EQ(displays->bounds(first), Rect(-1280, 0, 1280, 720));

    // Above and to the left, with a gap: the framebuffer is resized to what is used.
    configuration = displays->beginConfiguration(nullptr);
    configuration->configureOrigin(first, -1280, -720);
    ASSERT_EQ(displays->completeConfiguration(*configuration, platform::ConfigureOption::forSession), CGError::success);
    EXPECT_EQ(displays->bounds(first), Rect(-1280, -720, 1280, 720));
    EXPECT_EQ(displays->bounds(second), Rect(0, 0, 1024, 768));
    const auto screen = desktop->run({"xrandr", "--current"});
    EXPECT_NE(screen.output.find("current 2304 x 1488"), std::string::npos) << screen.output;

    configuration = displays->beginConfiguration(nullptr);
    configuration->configureOrigin(777, 0, 0);
    EXPECT_EQ(displays->completeConfiguration(*configuration, platform::ConfigureOption::forSession),
              CGError::illegalArgument) << "a display that is not there refuses the whole transaction";
}

TEST_F(X11DummyDisplaysTest, TheMonitorOnThePrimaryOutputIsMainAndMovesItsCrtcWithIt) {
    startTwo();
    if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
    ASSERT_NE(second, 0u);
    // The right output split in two, and made primary.
    xrandr({"--setmonitor", "half-a", "512/135x768/203+1280+0", "DUMMY1"});
    xrandr({"--setmonitor", "half-b", "512/135x768/203+1792+0", "none"});
    xrandr({"--output", "DUMMY1", "--primary"});
    const DisplayID a = connection->atom("half-a"), b = connection->atom("half-b");
    ASSERT_EQ(active(), (std::vector<DisplayID>{a, first, b}));
    EXPECT_EQ(displays->mainDisplay(), a);
    EXPECT_EQ(displays->bounds(a), Rect(0, 0, 512, 768));
    EXPECT_EQ(displays->bounds(first), Rect(-1280, 0, 1280, 720));
    EXPECT_EQ(displays->bounds(b), Rect(512, 0, 512, 768));
    EXPECT_NEAR(displays->currentMode(a)->refreshRate, 59.9, 0.1) << "the refresh rate of the output's mode";

    // The left output goes to the right of both halves: the split output's CRTC moves with its half.
    auto configuration = displays->beginConfiguration(nullptr);
    ASSERT_TRUE(configuration);
    configuration->configureOrigin(first, 1024, 0);
    ASSERT_EQ(displays->completeConfiguration(*configuration, platform::ConfigureOption::forSession), CGError::success);
    EXPECT_EQ(active(), (std::vector<DisplayID>{a, first, b}));
    EXPECT_EQ(displays->bounds(a), Rect(0, 0, 512, 768));
    EXPECT_EQ(displays->bounds(b), Rect(512, 0, 512, 768));
    EXPECT_EQ(displays->bounds(first), Rect(1024, 0, 1280, 720));
    const auto listed = desktop->run({"xrandr", "--listmonitors"}).output;
    EXPECT_NE(listed.find("half-a 512/135x768/203+0+0  DUMMY1"), std::string::npos) << listed;
    const auto current = desktop->run({"xrandr", "--current"}).output;
    EXPECT_NE(current.find("DUMMY1 connected primary 1024x768+0+0"), std::string::npos) << current;
    EXPECT_NE(current.find("current 2304 x 768"), std::string::npos) << current;
}

TEST_F(X11DummyDisplaysTest, DisplaysSharingARectangleAreAMirrorSetUntilTurnedOff) {
    startTwo();
    if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
    ASSERT_NE(second, 0u);
    EXPECT_FALSE(displays->isInMirrorSet(first));

    auto configuration = displays->beginConfiguration(nullptr);
    configuration->configureMirror(second, first);
    ASSERT_EQ(displays->completeConfiguration(*configuration, platform::ConfigureOption::forSession), CGError::success);
    EXPECT_EQ(displays->mirrorsDisplay(second), first);
    EXPECT_EQ(displays->mirrorsDisplay(first), 0u);
    EXPECT_TRUE(displays->isInMirrorSet(first));
    EXPECT_EQ(displays->bounds(second), Rect(0, 0, 1280, 720));

    configuration = displays->beginConfiguration(nullptr);
    configuration->configureMirror(second, 0);
    configuration->configureMirror(first, 0);
    ASSERT_EQ(displays->completeConfiguration(*configuration, platform::ConfigureOption::forSession), CGError::success);
    EXPECT_FALSE(displays->isInMirrorSet(first));
    EXPECT_EQ(displays->bounds(second), Rect(1280, 0, 1280, 720));
}

} // namespace
