#include "Platform/Sim/SimDesktop.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

struct SimDesktopTest : testing::Test {
    std::unique_ptr<Runtime> runtime = Runtime::makeVirtual();
    SimDesktop mac{*runtime};
    Desktop p = mac.platform();
};

TEST_F(SimDesktopTest, ConfigurationIsAppliedOrRefusedAsAWhole) {
    auto a = mac.addDisplay({.name = "A"});
    auto b = mac.addDisplay({.name = "B", .origin = {1920, 0}});
    EXPECT_EQ(p.displays->mainDisplay(), a);

    auto config = p.displays->beginConfiguration();
    ASSERT_TRUE(config);
    config->configureOrigin(a, -1920, 0);
    config->configureOrigin(b, 0, 0);
    mac.world().refuseCompletions = 1;
    EXPECT_EQ(p.displays->completeConfiguration(*config, ConfigureOption::forSession), CGError::illegalArgument);
    EXPECT_EQ(p.displays->bounds(a).origin, (Point{0, 0}));

    EXPECT_EQ(p.displays->completeConfiguration(*config, ConfigureOption::forSession), CGError::success);
    EXPECT_EQ(p.displays->bounds(a).origin, (Point{-1920, 0}));
    EXPECT_EQ(p.displays->mainDisplay(), b);
}

TEST_F(SimDesktopTest, VirtualDisplayOffersHiDPIAndItsLowResolutionDuplicate) {
    mac.addDisplay({});
    bool terminated = false;
    auto display = p.virtualDisplays->create({.name = "Ovalis", .terminationHandler = [&] { terminated = true; }});
    ASSERT_TRUE(display);
    auto id = display->displayID();
    EXPECT_EQ(p.displays->bounds(id).origin, (Point{1920, 0}));

    mac.world().virtualMaxRefreshRate = 60;
    EXPECT_FALSE(display->applySettings({true, {{1194, 834, 120}}}));
    ASSERT_TRUE(display->applySettings({true, {{1194, 834, 60}}}));
    EXPECT_EQ(p.displays->allModes(id, false).size(), 1u);
    auto modes = p.displays->allModes(id, true);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(p.displays->currentMode(id)->pixelWidth, 1194u);
    EXPECT_EQ(p.displays->setMode(id, modes[0]), CGError::success);
    EXPECT_EQ(p.displays->currentMode(id)->pixelWidth, 2388u);

    mac.terminateVirtualDisplay(id);
    runtime->runUntilIdle();
    EXPECT_TRUE(terminated);
    EXPECT_FALSE(mac.display(id));
}

TEST_F(SimDesktopTest, SlowApplicationCostsItsTimeOutAndFails) {
    auto pid = mac.addApp({.bundleID = "com.example.slow", .name = "Slow"});
    auto window = mac.addWindow(pid, {0, 0, 400, 300});
    mac.world().app(pid)->responseDelay = 1;
    AXElement element{pid, window};
    p.accessibility->setMessagingTimeout(element, 0.25f);
    auto before = p.clock->now();
    AXValue value;
    EXPECT_EQ(p.accessibility->copyAttributeValue(element, ax::position, value), AXError::cannotComplete);
    EXPECT_EQ(p.clock->now() - before, std::chrono::duration_cast<Duration>(0.25s));

    mac.world().app(pid)->responseDelay = 0;
    mac.closeWindow(window);
    EXPECT_EQ(p.accessibility->copyAttributeValue(element, ax::position, value), AXError::invalidUIElement);
}

TEST_F(SimDesktopTest, PostedAndPersonsEventsReachTheGlobalMonitor) {
    std::vector<std::int64_t> userData;
    auto token = p.events->addGlobalMonitor(eventMaskBit(CGEventType::keyDown), [&](const NSEventRecord& e) {
        userData.push_back(e.cgEvent->integerValueField(cgfield::eventSourceUserData));
    });
    ASSERT_TRUE(token);
    auto event = p.events->createKeyboardEvent(p.events->createEventSource(CGEventSourceStateID::hidSystemState), 0, true);
    ASSERT_TRUE(event);
    event->setIntegerValueField(cgfield::eventSourceUserData, 0x4C594E54);
    p.events->post(CGEventTapLocation::hidEventTap, *event);
    mac.personPressesKey(12);
    runtime->runUntilIdle();
    EXPECT_EQ(userData, (std::vector<std::int64_t>{0x4C594E54, 0}));
    EXPECT_EQ(mac.postedEvents().at(0).integerValueField(cgfield::eventSourceUnixProcessID),
              p.workspace->currentProcessIdentifier());

    p.events->removeMonitor(*token);
    mac.personPressesKey(12);
    runtime->runUntilIdle();
    EXPECT_EQ(userData.size(), 2u);
}

// The host posts every event of every session here; the record of them must not grow without end.
TEST_F(SimDesktopTest, PostedEventsAreKeptOnlyToABoundedDepth) {
    auto source = p.events->createEventSource(CGEventSourceStateID::hidSystemState);
    const std::size_t count = 5 * SimWorld::recordLimit;
    for (std::size_t i = 0; i < count; ++i) {
        auto event = p.events->createKeyboardEvent(source, 0, true);
        ASSERT_TRUE(event);
        event->setIntegerValueField(cgfield::eventSourceUserData, std::int64_t(i));
        p.events->post(CGEventTapLocation::hidEventTap, *event);
    }
    const auto posted = mac.postedEvents();
    EXPECT_GE(posted.size(), SimWorld::recordLimit);
    EXPECT_LE(posted.size(), 2 * SimWorld::recordLimit);
    EXPECT_EQ(posted.back().integerValueField(cgfield::eventSourceUserData), std::int64_t(count - 1));
    EXPECT_EQ(posted.front().integerValueField(cgfield::eventSourceUserData), std::int64_t(count - posted.size()));
}

} // namespace
