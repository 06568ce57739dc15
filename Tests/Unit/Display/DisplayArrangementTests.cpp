#include "Host/Display/DisplayArrangement.h"
#include "Tests/Support/SimDesktopFixture.h"

using namespace platform;
using host::Arrangement;
using host::DisplayArrangement;

namespace {

class DisplayArrangementTest : public testsupport::SimDesktopFixture {
protected:
    DisplayID left = mac.addDisplay({.name = "Left", .origin = {-1920, 0}});
    DisplayID centre = mac.addDisplay({.name = "Centre"});
    DisplayID right = mac.addDisplay({.name = "Right", .origin = {1920, 200}});

    lynt::Point origin(DisplayID d) { return {mac.display(d)->bounds.origin.x, mac.display(d)->bounds.origin.y}; }
};

TEST_F(DisplayArrangementTest, MakeMainMovesTheWholeArrangement) {
    EXPECT_EQ(DisplayArrangement::activeDisplays(), (std::vector<DisplayID>{left, centre, right}));
    // Centre is main already, so the call succeeds without beginning a configuration.
    EXPECT_TRUE(DisplayArrangement::makeMain(centre));
    EXPECT_EQ(world().configurationsBegun, 0);

    EXPECT_TRUE(DisplayArrangement::makeMain(right));
    // Right moves from (1920, 200) to (0, 0), so the others shift by the same (-1920, -200): left
    // goes from -1920 to -3840.
    EXPECT_EQ(origin(left), (lynt::Point{-3840, -200}));
    EXPECT_EQ(origin(centre), (lynt::Point{-1920, -200}));
    EXPECT_EQ(origin(right), (lynt::Point{0, 0}));
    ASSERT_EQ(world().configurationsCompleted.size(), 1u);
    EXPECT_EQ(world().configurationsCompleted[0].second, ConfigureOption::forSession);
}

TEST_F(DisplayArrangementTest, MakeMainReportsRefusals) {
    world().refuseBegin = true;
    EXPECT_FALSE(DisplayArrangement::makeMain(right));
    world().refuseBegin = false;
    world().refuseCompletions = 1;
    EXPECT_FALSE(DisplayArrangement::makeMain(right));
    // A refused completion must leave the arrangement as it was.
    EXPECT_EQ(origin(right), (lynt::Point{1920, 200}));
    world().displayListFails = true;
    EXPECT_TRUE(DisplayArrangement::activeDisplays().empty());
}

TEST_F(DisplayArrangementTest, RestoreOriginsSkipsUnpluggedDisplays) {
    Arrangement saved = DisplayArrangement::currentOrigins();
    DisplayArrangement::makeMain(right);
    mac.unplugDisplay(left);
    DisplayArrangement::restoreOrigins(saved);
    EXPECT_EQ(origin(centre), (lynt::Point{0, 0}));
    EXPECT_EQ(origin(right), (lynt::Point{1920, 200}));
    // The saved arrangement has three entries, but the unplugged display is left out of the
    // request.
    EXPECT_EQ(world().configurationsCompleted.back().first.origins.size(), 2u);

    int begun = world().configurationsBegun;
    // With no attached display left to move, not even an empty configuration is begun.
    DisplayArrangement::restoreOrigins({{left, {5, 5}}});
    EXPECT_EQ(world().configurationsBegun, begun);
}

TEST_F(DisplayArrangementTest, OriginsAreTruncatedToIntegers) {
    DisplayArrangement::restoreOrigins({{right, {1000.9, -20.7}}});
    // Truncation goes towards zero, so -20.7 becomes -20 and not -21.
    EXPECT_EQ(origin(right), (lynt::Point{1000, -20}));
}

// The callback comes 0.2 s after the arrangement is found to hold or the deadline passes: a
// deadline of 2 gives 2.2. Empty and unplugged-only arrangements count as holding, half a point
// off does not. A return at 0.35 gives 0.6 rather than 0.55, so it is not noticed at once.
TEST_F(DisplayArrangementTest, WhenArrangedTiming) {
    struct Case {
        const char* name;
        Arrangement saved;
        double deadline;
        // The arrangement comes back this long after the call (never when negative).
        double returnsAfter;
        double firesAt;
    } cases[] = {
        {"empty", {}, 2, -1, 0.2},
        {"holding", {{centre, {0, 0}}}, 2, -1, 0.2},
        {"never", {{centre, {100, 0}}}, 2, -1, 2.2},
        {"half a point off", {{centre, {0.5, 0}}}, 1, -1, 1.2},
        {"only unplugged", {{999, {3, 3}}}, 2, -1, 0.2},
        {"comes back", {{centre, {100, 0}}}, 2, 0.35, 0.6},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        mac.moveDisplay(centre, {0, 0});
        auto start = runtime->now();
        std::vector<double> fired;
        DisplayArrangement::whenArranged(c.saved, mac.clock().now() + std::chrono::duration_cast<Duration>(
                                                                           std::chrono::duration<double>(c.deadline)),
                                         [&] { fired.push_back(std::chrono::duration<double>(runtime->now() - start).count()); });
        // 60 steps of 0.05 s cover 3 s, past the latest expected time, so a second call would be
        // caught too.
        for (int step = 0; step < 60; ++step) {
            // The tolerance is needed because step * 0.05 need not equal 0.35 exactly.
            if (c.returnsAfter >= 0 && std::abs(step * 0.05 - c.returnsAfter) < 1e-9) mac.moveDisplay(centre, {100, 0});
            advance(0.05);
        }
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_NEAR(fired[0], c.firesAt, 1e-6);
    }
}

} // namespace
