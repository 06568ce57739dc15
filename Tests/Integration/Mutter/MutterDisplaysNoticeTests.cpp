#include "Platform/Desktop/VirtualDisplays.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/MutterFixture.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace platform;
using namespace std::chrono_literals;

namespace {

using Layout = std::vector<std::tuple<DisplayID, double, double, double, double>>;

Layout layout(DisplayServices& displays) {
    std::vector<DisplayID> active;
    displays.activeDisplayList(active);
    Layout out;
    for (auto id : active) {
        const Rect bounds = displays.bounds(id);
        out.emplace_back(id, bounds.minX(), bounds.minY(), bounds.width(), bounds.height());
    }
    return out;
}

// Runs the main queue until the condition holds; false after the limit.
bool mainRunsUntil(Runtime& runtime, const std::function<bool()>& done) {
    return testsupport::eventually([&] {
        runtime.pollMain();
        return done();
    }, 20s);
}

using MutterDisplaysNotice = testsupport::MutterFixture;

// mutter reports one new monitor as several changes in a row; observers hear of each layout once.
TEST_F(MutterDisplaysNotice, ANewMonitorIsAnnouncedOncePerLayout) {
    auto& displays = *mac_.displays;
    std::vector<Layout> heard;
    const auto token = displays.observeScreenParameters([&] { heard.push_back(layout(displays)); });

    // A display shaped to a device, as a session makes it: its monitor, then scale 2.
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Ovalis iPad";
    descriptor.maxPixelsWide = 2388;
    descriptor.maxPixelsHigh = 1668;
    auto display = mac_.virtualDisplays->create(descriptor);
    ASSERT_TRUE(display);
    ASSERT_TRUE(display->applySettings({true, {{1194, 834, 60}}}));
    ASSERT_TRUE(mainRunsUntil(*runtime_, [&] { return !heard.empty() && heard.back() == layout(displays); }));
    // What mutter still sends for this display has arrived once the next layout's notice has.
    display.reset();
    ASSERT_TRUE(mainRunsUntil(*runtime_, [&] { return heard.back().size() == 1; }));
    displays.removeScreenParametersObserver(token);
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_NE(heard[i], heard[i - 1]) << "notice " << i;
}

} // namespace
