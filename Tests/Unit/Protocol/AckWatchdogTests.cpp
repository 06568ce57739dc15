#include "LyntKit/Datagram/AckWatchdog.h"

#include <gtest/gtest.h>

namespace {

using lynt::AckWatchdog;
using Verdict = AckWatchdog::Verdict;

// Sends frames 1 to last, all at the same moment.
AckWatchdog sentThrough(std::uint32_t last, double at) {
    AckWatchdog w;
    for (std::uint32_t n = 1; n <= last; ++n) w.sent(n, at);
    return w;
}

TEST(AckWatchdog, WaitRunsFromFirstSendUntilLastFrameIsAcknowledged) {
    AckWatchdog w = sentThrough(3, 10.0);
    EXPECT_EQ(w.inFlight(), 3);
    EXPECT_DOUBLE_EQ(w.waited(10.5), 0.5);
    EXPECT_DOUBLE_EQ(w.waited(9.0), 0.0); // a clock read before the wait began

    w.acknowledged(2, 11.0); // an earlier frame restarts the wait
    EXPECT_EQ(w.inFlight(), 1);
    EXPECT_DOUBLE_EQ(w.waited(11.25), 0.25);

    w.acknowledged(3, 12.0);
    EXPECT_EQ(w.inFlight(), 0);
    EXPECT_FALSE(w.waitingSince);
    EXPECT_DOUBLE_EQ(w.waited(20.0), 0.0);
}

TEST(AckWatchdog, IgnoresAcknowledgementsOutsideTheOutstandingRange) {
    AckWatchdog w = sentThrough(3, 1.0);
    w.acknowledged(2, 2.0);
    // Only frame 3 is outstanding: 4 was not sent, and the others are already covered.
    for (std::uint32_t bad : {4u, 2u, 1u, 0u}) {
        w.acknowledged(bad, 5.0);
        EXPECT_EQ(w.lastAcked, 2u) << bad;
        EXPECT_DOUBLE_EQ(*w.waitingSince, 2.0) << bad; // the wait keeps running
    }
}

TEST(AckWatchdog, StallIsStrictlyLongerThanTheLimit) {
    AckWatchdog w = sentThrough(3, 0.0);
    // The limit comes first and the current time second, the reverse of check.
    EXPECT_FALSE(w.isStalled(1.0, 1.0));
    EXPECT_TRUE(w.isStalled(1.0, 1.01));
    w.forgetInFlight();
    EXPECT_EQ(w.inFlight(), 0);
    w.sent(4, 1.02);
    EXPECT_EQ(w.inFlight(), 1); // only frames after the forgotten ones count
}

TEST(AckWatchdog, NudgesOncePerWaitThenGivesUp) {
    AckWatchdog w = sentThrough(1, 0.0);
    const std::pair<double, Verdict> steps[] = {
        {0.9, Verdict::fine}, {1.5, Verdict::nudge}, {1.6, Verdict::fine}, {2.1, Verdict::giveUp}};
    // The wait began at 0, with a nudge after 1 and giving up after 2. At 1.6 the nudge has
    // already been used, so the verdict is fine until 2.1.
    for (auto [at, verdict] : steps) EXPECT_EQ(w.check(at, 1, 2), verdict) << at;

    // An accepted acknowledgement allows the next wait its own nudge.
    w.sent(2, 3.0);
    w.acknowledged(1, 3.0);
    // The wait restarted at 3.0, so 1.5 has passed by 4.5.
    EXPECT_EQ(w.check(4.5, 1, 2), Verdict::nudge);
}

TEST(AckWatchdog, ResetCatchesUpWithTheLastSentFrame) {
    AckWatchdog w = sentThrough(5, 0.0);
    (void)w.check(1.5, 1, 2);
    w.reset();
    EXPECT_EQ(w.inFlight(), 0);
    EXPECT_EQ(w.lastAcked, 5u);
    EXPECT_FALSE(w.waitingSince);
    EXPECT_FALSE(w.nudged);
}

TEST(AckWatchdog, CountsInFlightAcrossTheWrap) {
    AckWatchdog w;
    w.lastSent = 2;
    w.lastAcked = 4294967294u;
    // The counters are 32-bit and wrap: frames 4294967295, 0, 1 and 2 are outstanding, which makes
    // four. Forgetting the first of them leaves three.
    EXPECT_EQ(w.inFlight(), 4);
    w.forgottenThrough = 4294967295u;
    EXPECT_EQ(w.inFlight(), 3);
}

} // namespace
