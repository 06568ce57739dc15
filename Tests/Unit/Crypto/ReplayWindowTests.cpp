#include "LyntKit/Crypto/ReplayWindow.h"

#include <gtest/gtest.h>

#include <cstdint>

using lynt::ReplayWindow;

TEST(ReplayWindow, AcceptsEachNumberOnceInsideTheWindow) {
    const struct {
        std::uint64_t sequence;
        bool accepted;
    } steps[] = {
        {5, true},     {5, false},    {4, true},     {2000, true}, // a jump of 1024 or more clears all
        {977, true},   {976, false},                                 // 2000 - 977 = 1023 is the oldest
        {3024, true},  {2000, false},                                // a gap of exactly 1024
        {3025, true},  {3023, true},  {3023, false}, {2001, false}, {2002, true}, {2002, false},
    };
    ReplayWindow window;
    EXPECT_FALSE(window.started());
    for (const auto& step : steps) {
        EXPECT_EQ(window.accept(step.sequence), step.accepted) << step.sequence;
    }
    EXPECT_EQ(window.highest(), 3025u);
}

TEST(ReplayWindow, SlotsReusedAfterAdvanceAndExtremeNumbers) {
    ReplayWindow window;
    EXPECT_TRUE(window.accept(0)); // any first number, zero included
    for (std::uint64_t s = 1; s < 1024; ++s) {
        EXPECT_TRUE(window.accept(s));
    }
    // 1024 lands in the slot of 0, which must be cleared rather than read as a replay.
    EXPECT_TRUE(window.accept(1024));
    EXPECT_FALSE(window.accept(0));
    EXPECT_FALSE(window.accept(1023));

    ReplayWindow top;
    EXPECT_TRUE(top.accept(UINT64_MAX - 1));
    EXPECT_TRUE(top.accept(UINT64_MAX));
    EXPECT_FALSE(top.accept(UINT64_MAX));
    EXPECT_TRUE(top.accept(UINT64_MAX - 1023));
    EXPECT_FALSE(top.accept(UINT64_MAX - 1024));
}
