#include "LyntKit/Common/SessionLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using lynt::Rect;
using lynt::SessionLayout;
using Arrangement = SessionLayout::Arrangement;
using Edges = SessionLayout::Edges;
using Screen = SessionLayout::Screen;

SessionLayout layout(Arrangement arrangement, Edges picture) {
    SessionLayout result;
    result.arrangement = arrangement;
    result.picture = picture;
    return result;
}

// A 6.1-inch phone in portrait, with sensor housings in both top corners.
Screen portraitPhone() {
    return {{393, 852}, {59, 0, 34, 0}, {Rect(0, 0, 80, 40), Rect(313, 0, 80, 40)}, std::nullopt, 55, false};
}

TEST(SessionLayout, CornerClearance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double radius, sideInset, clearance;
    };
    const Case cases[] = {
        {55, 0, 21}, {7, 0, 0}, {8, 0, 0}, {40, 56, 0}, {100, 10, 37}, {0, 0, 0},
        {55, -100, 0}, // a corner the inset never reaches
        {nan, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionLayout::cornerClearance(c.radius, c.sideInset), c.clearance) << c.radius << "/" << c.sideInset;
    }
}

TEST(SessionLayout, UprightPhone) {
    auto expected = layout(Arrangement::upright, {59, 0, 86, 0});
    expected.topBarClearLeading = 80;
    expected.topBarClearTrailing = 80;
    EXPECT_EQ(SessionLayout::resolve(portraitPhone(), true), expected);
    EXPECT_EQ(SessionLayout::resolve(portraitPhone(), false), layout(Arrangement::upright, {59, 0, 34, 0}));

    // Controls shown count the deepest corner occlusion, hidden the shallowest plus 4; an
    // occlusion in the middle (an island) or lower down is no corner.
    Screen shallow = portraitPhone();
    shallow.safe.top = 20;
    shallow.cornerRadius = 0;
    shallow.occlusions = {Rect(0, 0, 60, 30), Rect(330, 0, 63, 70), Rect(150, 0, 90, 95), Rect(0, 100, 60, 200)};
    expected = layout(Arrangement::upright, {70, 0, 86, 0});
    expected.topBarClearLeading = 60;
    expected.topBarClearTrailing = 63;
    EXPECT_EQ(SessionLayout::resolve(shallow, true), expected);
    EXPECT_EQ(SessionLayout::resolve(shallow, false), layout(Arrangement::upright, {34, 0, 34, 0}));

    // Without corner occlusions: the bar height with controls, the safe top without, and the
    // rounded corner either way.
    Screen plain = portraitPhone();
    plain.occlusions.clear();
    plain.safe.top = 0;
    EXPECT_EQ(SessionLayout::resolve(plain, true).picture, (Edges{52, 0, 86, 0}));
    EXPECT_EQ(SessionLayout::resolve(plain, false).picture, (Edges{21, 0, 34, 0}));

    // A square screen counts as upright.
    EXPECT_EQ(SessionLayout::resolve({{500, 500}, {}, {}, std::nullopt, 0, false}, false).arrangement,
              Arrangement::upright);
}

TEST(SessionLayout, SidewaysPhone) {
    const Screen bare{{852, 393}, {0, 0, 21, 0}, {}, std::nullopt, 55, false};
    EXPECT_EQ(SessionLayout::resolve(bare, true), layout(Arrangement::sideways, {0, 56, 21, 56}));
    EXPECT_EQ(SessionLayout::resolve(bare, false), layout(Arrangement::sideways, {21, 0, 21, 0}));

    // A sensor housing at the top of the trailing column: that column starts below it and the
    // shift control fits under it.
    Screen housed = bare;
    housed.safe = {0, 59, 21, 59};
    housed.occlusions = {Rect(800, 0, 52, 30)};
    auto expected = layout(Arrangement::sideways, {0, 59, 21, 59});
    expected.trailingColumnTop = 34;
    expected.shiftFitsSideways = true;
    EXPECT_EQ(SessionLayout::resolve(housed, true), expected);

    struct Case {
        const char* name;
        std::vector<Rect> occlusions;
        double height;
        double leadingTop, trailingTop;
        bool shiftFits;
    };
    const Case cases[] = {
        {"housing in the leading column", {Rect(0, 0, 40, 50)}, 393, 54, 14, true},
        {"housing between the columns", {Rect(300, 0, 252, 37)}, 393, 14, 14, true},
        {"notch in the middle band of a side column", {Rect(0, 130, 30, 130), Rect(800, 0, 52, 30)}, 393, 14, 34,
         false},
        {"low occlusion only in the middle band", {Rect(300, 150, 100, 50)}, 393, 14, 14, true},
        {"not enough height under the trailing column", {Rect(800, 0, 52, 30)}, 340, 14, 34, false},
        {"a shallow housing keeps the margin", {Rect(800, 0, 52, 5)}, 393, 14, 14, true},
    };
    for (const auto& c : cases) {
        Screen screen = housed;
        screen.occlusions = c.occlusions;
        screen.size.height = c.height;
        const auto result = SessionLayout::resolve(screen, true);
        EXPECT_EQ(result.arrangement, Arrangement::sideways) << c.name;
        EXPECT_EQ(result.leadingColumnTop, c.leadingTop) << c.name;
        EXPECT_EQ(result.trailingColumnTop, c.trailingTop) << c.name;
        EXPECT_EQ(result.shiftFitsSideways, c.shiftFits) << c.name;
    }
}

TEST(SessionLayout, FloatingOnLargeScreens) {
    const Screen tablet{{1024, 1366}, {24, 10, 20, 10}, {Rect(400, 0, 200, 20)}, std::nullopt, 18, true};
    auto expected = layout(Arrangement::floating, {});
    expected.barMaxX = 1024;
    for (bool controls : {true, false}) {
        EXPECT_EQ(SessionLayout::resolve(tablet, controls), expected);
    }
    // A small tablet is still floating.
    Screen mini = tablet;
    mini.size = {300, 500};
    EXPECT_EQ(SessionLayout::resolve(mini, true).arrangement, Arrangement::floating);

    // A phone whose shorter side reaches 600 floats too, below its rounded corner.
    const Screen big{{600, 900}, {30, 0, 20, 0}, {}, std::nullopt, 55, false};
    expected = layout(Arrangement::floating, {21, 0, 0, 0});
    expected.barMaxX = 600;
    EXPECT_EQ(SessionLayout::resolve(big, true), expected);

    // A vertical fold: the bar starts right of it.
    const Screen unfolded{{1800, 1200}, {}, {}, Rect(880, 0, 40, 1200), 30, false};
    const auto result = SessionLayout::resolve(unfolded, true);
    EXPECT_EQ(result.arrangement, Arrangement::floating);
    EXPECT_EQ(result.barMinX, 920);
    EXPECT_EQ(result.barMaxX, 1800);
}

TEST(SessionLayout, DeckBelowAHorizontalFold) {
    // The fold's top lies 300 below the safe top, its bottom 320 above the safe bottom.
    const Screen foldable{{600, 900}, {40, 0, 20, 0}, {}, Rect(0, 340, 600, 220), 20, false};
    auto expected = layout(Arrangement::deck, {40, 0, 560, 0});
    expected.deck = Rect(0, 560, 600, 320);
    EXPECT_EQ(SessionLayout::resolve(foldable, true), expected);
    EXPECT_EQ(SessionLayout::resolve(foldable, false).arrangement, Arrangement::floating);

    // Safe side insets and a large corner radius shape the picture and the deck.
    Screen inset = foldable;
    inset.safe = {4, 12, 20, 8};
    inset.cornerRadius = 55;
    expected = layout(Arrangement::deck, {10, 12, 560, 8}); // the corner clearance at side inset 8
    expected.deck = Rect(12, 560, 580, 320);
    EXPECT_EQ(SessionLayout::resolve(inset, true), expected);

    struct Case {
        const char* name;
        double width;
        Rect fold;
        Arrangement arrangement;
    };
    const Case cases[] = {
        {"room above exactly 240", 600, Rect(0, 280, 600, 280), Arrangement::deck},
        {"room above 239", 600, Rect(0, 279, 600, 281), Arrangement::floating},
        {"room below exactly 300", 600, Rect(0, 340, 600, 240), Arrangement::deck},
        {"room below 299", 600, Rect(0, 340, 600, 241), Arrangement::floating},
        {"narrow screen", 499, Rect(0, 340, 499, 220), Arrangement::upright},
        {"square fold", 600, Rect(0, 340, 220, 220), Arrangement::floating},
    };
    for (const auto& c : cases) {
        Screen screen = foldable;
        screen.size.width = c.width;
        screen.fold = c.fold;
        EXPECT_EQ(SessionLayout::resolve(screen, true).arrangement, c.arrangement) << c.name;
    }
}

} // namespace
