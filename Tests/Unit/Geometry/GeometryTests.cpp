#include "LyntKit/Common/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using lynt::Point;
using lynt::Rect;

TEST(Geometry, ContainmentIsHalfOpen) {
    const Rect r(10, 20, 100, 50);
    struct Case {
        Point p;
        bool inside;
    };
    // The edges lie at x 10 and 110 and at y 20 and 70. Comparisons with not-a-number are false,
    // so such a point is outside.
    const Case cases[] = {
        {{10, 20}, true},      // min corner belongs
        {{109.999, 69.999}, true},
        {{110, 40}, false},    // max x edge does not
        {{50, 70}, false},     // max y edge does not
        {{9.999, 40}, false},
        {{50, 19.999}, false},
        {{std::nan(""), 40}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
    }
    // With no width, not even the rectangle's own origin is inside.
    EXPECT_FALSE(Rect(0, 0, 0, 10).contains({0, 0}));
}

TEST(Geometry, IntersectsOnlyWithPositiveArea) {
    const Rect r(0, 0, 100, 100);
    struct Case {
        Rect other;
        bool intersects;
    };
    const Case cases[] = {
        {{50, 50, 100, 100}, true},
        {{100, 0, 10, 10}, false},   // shares the right edge
        {{0, 100, 10, 10}, false},   // shares the bottom edge
        {{100, 100, 10, 10}, false}, // shares a corner
        {{-10, -10, 10.5, 10.5}, true},
        {{20, 20, 0, 50}, false},    // no width
        {{20, 20, 10, 10}, true},    // inside
        {{-50, -50, 300, 300}, true}, // around
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r.intersects(c.other), c.intersects) << c.other.origin.x << "," << c.other.origin.y;
        // Overlap must not depend on which rectangle is asked.
        EXPECT_EQ(c.other.intersects(r), c.intersects);
        // An intersection exists exactly when the two overlap, so touching edges give no value and
        // not an empty rectangle.
        EXPECT_EQ(r.intersection(c.other).has_value(), c.intersects);
    }
}

TEST(Geometry, IntersectionUnionAndOffset) {
    const Rect a(0, 0, 100, 80);
    const Rect b(60, -20, 100, 50);
    // b spans x 60 to 160 and y -20 to 30, so the shared part is x 60 to 100 and y 0 to 30.
    EXPECT_EQ(a.intersection(b), Rect(60, 0, 40, 30));
    EXPECT_EQ(a.unionWith(b), Rect(0, -20, 160, 100));
    EXPECT_EQ(a.offsetBy(-5, 7), Rect(-5, 7, 100, 80));
    EXPECT_EQ(a.center(), (Point{50, 40}));
}

TEST(Geometry, NegativeSizesGiveTrueEdges) {
    // The origin is the far corner here: x runs from 60 to 100 and y from 80 to 100.
    const Rect r(100, 100, -40, -20);
    EXPECT_EQ(r.minX(), 60);
    EXPECT_EQ(r.maxX(), 100);
    EXPECT_EQ(r.minY(), 80);
    EXPECT_EQ(r.height(), 20);
    EXPECT_TRUE(r.contains({60, 80}));
    // The maximum edge stays outside even though the origin lies on it.
    EXPECT_FALSE(r.contains({100, 90}));
    EXPECT_TRUE(r.intersects(Rect(90, 90, 50, 50)));
}

TEST(Geometry, EmptinessIncludesNotANumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(Rect(0, 0, 0, 5).isEmpty());
    EXPECT_TRUE(Rect(0, 0, nan, 5).isEmpty());
    // A negative size still covers an area, so a test for sizes of zero or less would be wrong
    // here.
    EXPECT_FALSE(Rect(0, 0, -1, 5).isEmpty());
    EXPECT_FALSE(Rect(0, 0, nan, 5).intersects(Rect(0, 0, 10, 10)));
}

} // namespace
