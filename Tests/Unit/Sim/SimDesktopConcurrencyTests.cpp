#include "Host/Input/InputInjector.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;

namespace {

// Injectors on several session queues post while the main queue reads the world and the key
// monitor counts what arrives.
TEST(SimDesktopConcurrency, InjectorsOnSeveralQueuesFeedTheMonitorsOnTheMainQueue) {
    auto runtime = Runtime::makeSystem(4);
    SimDesktop mac(*runtime);
    ScopedDesktop installed(mac.platform());
    mac.addDisplay({});
    auto app = mac.addApp({.name = "Editor"});
    mac.addWindow(app, {0, 0, 800, 600});

    constexpr int queues = 4, keys = 100;
    std::atomic<int> seen{0};
    std::atomic<int> done{0};
    int reads = 0;
    // Main queue only: stops once every key has arrived and every injector has finished posting.
    auto stopWhenComplete = [&] {
        if (seen == queues * keys && done == queues) runtime->stopMain();
    };
    auto token = mac.platform().events->addGlobalMonitor(eventMaskBit(CGEventType::keyDown), [&](const NSEventRecord& e) {
        if (e.cgEvent->integerValueField(cgfield::eventSourceUserData) == host::injectedEventMarker) ++seen;
        reads += int(mac.windows().size() + mac.displays().size());
        stopWhenComplete();
    });
    ASSERT_TRUE(token);

    std::vector<std::shared_ptr<Queue>> sessions;
    for (int q = 0; q < queues; ++q) {
        sessions.push_back(runtime->makeQueue("app.ovalis.OvalisHost.session"));
        sessions.back()->async([&] {
            host::InputInjector injector;
            injector.displayBounds = {0, 0, 1920, 1080};
            for (int k = 0; k < keys; ++k) {
                injector.key(4, true, {});
                injector.key(4, false, {});
                injector.moveRelative(1, 1);
            }
            ++done;
            runtime->mainQueue()->async(stopWhenComplete);
        });
    }
    // A safety net only: the main loop stops once everything has arrived.
    runtime->mainQueue()->asyncAfter(std::chrono::seconds(20), [&] { runtime->stopMain(); });
    runtime->runMain();
    EXPECT_EQ(seen.load(), queues * keys);
    EXPECT_EQ(mac.postedEvents().size(), std::size_t(queues * keys * 3));
    EXPECT_GT(reads, 0);
    mac.platform().events->removeMonitor(*token);
}

} // namespace
