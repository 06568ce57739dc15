#include "LyntKit/Common/WindowPlacement.h"

#include <gtest/gtest.h>

namespace {

using namespace lynt;
using WindowPlacement::DisplayID;
using Origins = std::map<DisplayID, Point>;
using Bounds = std::map<DisplayID, Rect>;

TEST(WindowPlacement, LandedOnLynt) {
    // This local hides the namespace of the same name inside the test, so types are reached
    // unqualified through the using directive.
    const Rect lynt(1920, 0, 1200, 800);
    struct Case {
        Rect saved, current, lynt;
        bool landed;
    };
    // The window's centre decides, and it must have been outside before and inside now. The
    // display spans x from 1920 up to but not including 3120: a 400 wide window at 1720 has its
    // centre at 1920 and counts, at 2920 its centre is 3120 and does not.
    const Case cases[] = {
        {{100, 100, 400, 300}, {2000, 100, 400, 300}, lynt, true},
        {{100, 100, 400, 300}, {300, 100, 400, 300}, lynt, false},     // never left the main display
        {{2000, 100, 400, 300}, {2100, 100, 400, 300}, lynt, false},   // already on it
        {{2000, 100, 400, 300}, {100, 100, 400, 300}, lynt, false},    // left it
        {{100, 100, 400, 300}, {1720, 100, 400, 300}, lynt, true},     // centre exactly on the min edge
        {{100, 100, 400, 300}, {2920, 100, 400, 300}, lynt, false},    // centre exactly on the max edge
        {{100, 100, 400, 300}, {2000, 100, 400, 300}, {1920, 0, 1, 1}, false},
        {{100, 100, 400, 300}, {2000, 100, 400, 300}, {1920, 0, 0, 0}, false},
        {{100, 100, 400, 300}, {1920, 0, 2, 2}, {1920, 0, 2, 2}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowPlacement::landedOnLynt(c.saved, c.current, c.lynt), c.landed)
            << c.current.origin.x << "," << c.lynt.size.width;
    }
}

TEST(WindowPlacement, NothingToRestore) {
    const Bounds current{{1, {0, 0, 1920, 1080}}, {2, {1920, 0, 1280, 800}}, {9, {-1200, 0, 1200, 800}}};
    // In place, with the virtual display missing from the saved origins.
    EXPECT_EQ(WindowPlacement::arrangementToRestore({{1, {0, 0}}, {2, {1920, 0}}}, current, 9u), std::nullopt);
    // Nothing saved is still present.
    EXPECT_EQ(WindowPlacement::arrangementToRestore({{5, {10, 10}}}, current, 9u), std::nullopt);
    EXPECT_EQ(WindowPlacement::arrangementToRestore({}, current, std::nullopt), std::nullopt);
}

TEST(WindowPlacement, RestoresAndPlacesTheVirtualDisplay) {
    struct Case {
        const char* name;
        Origins saved;
        Bounds current;
        std::optional<DisplayID> lynt;
        Origins expected;
    };
    // An unsaved virtual display keeps its offset from an anchor, the display saved at (0, 0), or
    // the smallest identifier if none or several are. With display 4 as anchor, (3500 - 300 + 100,
    // 900 - 50 + 0) gives (3300, 850). If that spot overlaps a restored display, it goes left of
    // the leftmost one instead: -1280 - 1200 = -2480. Sharing an edge is allowed, as at 2920 -
    // 1000 = 1920.
    const Case cases[] = {
        {"moved display back, no virtual display",
         {{1, {0, 0}}, {2, {1920, 0}}},
         {{1, {0, 0, 1920, 1080}}, {2, {0, 1080, 1280, 800}}},
         std::nullopt,
         {{1, {0, 0}}, {2, {1920, 0}}}},
        {"gone display dropped",
         {{1, {0, 0}}, {2, {1920, 0}}, {3, {-800, 0}}},
         {{1, {0, 0, 1920, 1080}}, {2, {0, 1080, 1280, 800}}},
         std::nullopt,
         {{1, {0, 0}}, {2, {1920, 0}}}},
        {"virtual display follows the anchor",
         // The virtual display became main: everything shifted by (+1200, 0).
         {{1, {0, 0}}, {2, {1920, 0}}},
         {{1, {1200, 0, 1920, 1080}}, {2, {3120, 0, 1280, 800}}, {9, {0, 0, 1200, 800}}},
         9u,
         {{1, {0, 0}}, {2, {1920, 0}}, {9, {-1200, 0}}}},
        {"virtual display put left of everything when it would overlap",
         {{1, {0, 0}}, {2, {-1280, 0}}},
         {{1, {0, 0, 1920, 1080}}, {2, {0, 1080, 1280, 800}}, {9, {100, 200, 1200, 800}}},
         9u,
         {{1, {0, 0}}, {2, {-1280, 0}}, {9, {-2480, 0}}}},
        {"no display saved at the origin: smallest identifier anchors",
         {{4, {100, 0}}, {7, {2020, 0}}},
         {{4, {300, 50, 1920, 1080}}, {7, {2020, 0, 1280, 800}}, {9, {3500, 900, 1000, 600}}},
         9u,
         {{4, {100, 0}}, {7, {2020, 0}}, {9, {3300, 850}}}},
        {"mirrored displays at the origin: smallest identifier anchors",
         {{8, {0, 0}}, {3, {0, 0}}},
         {{8, {500, 0, 1920, 1080}}, {3, {100, 100, 1920, 1080}}, {9, {2100, 100, 800, 600}}},
         9u,
         {{8, {0, 0}}, {3, {0, 0}}, {9, {2000, 0}}}},
        {"touching edge is no overlap",
         {{1, {0, 0}}},
         {{1, {1000, 0, 1920, 1080}}, {9, {2920, 0, 800, 600}}},
         9u,
         {{1, {0, 0}}, {9, {1920, 0}}}},
        {"saved virtual display is restored like any other",
         {{1, {0, 0}}, {9, {1920, 0}}},
         {{1, {1200, 0, 1920, 1080}}, {9, {0, 0, 1200, 800}}},
         9u,
         {{1, {0, 0}}, {9, {1920, 0}}}},
        {"virtual display not present",
         {{1, {0, 0}}, {2, {1920, 0}}},
         {{1, {0, 0, 1920, 1080}}, {2, {0, 1080, 1280, 800}}},
         9u,
         {{1, {0, 0}}, {2, {1920, 0}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowPlacement::arrangementToRestore(c.saved, c.current, c.lynt), c.expected) << c.name;
    }
}

} // namespace
