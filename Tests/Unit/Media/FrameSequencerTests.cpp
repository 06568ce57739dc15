#include "LyntKit/Datagram/FrameSequencer.h"

#include <gtest/gtest.h>

using lynt::FrameSequencer;
using lynt::VideoFrame;

namespace {

// Derives the timestamp and the single payload byte from the number, so frames differ in more than
// their number.
VideoFrame frame(std::uint32_t number, bool keyframe = false) {
    return VideoFrame{number, keyframe, number * 1000ull, {static_cast<std::uint8_t>(number)}};
}

std::vector<std::uint32_t> numbers(const FrameSequencer::Output& output) {
    std::vector<std::uint32_t> out;
    for (const auto& f : output.frames) out.push_back(f.number);
    return out;
}

using Numbers = std::vector<std::uint32_t>;

TEST(FrameSequencer, WaitsForAKeyframeAndRequestsAtMostEveryHalfSecond) {
    FrameSequencer sequencer;
    EXPECT_FALSE(sequencer.tick(0.0)); // nothing seen yet
    EXPECT_TRUE(sequencer.isWaitingForKeyframe());

    auto out = sequencer.add(frame(3), 1.0);
    EXPECT_TRUE(out.frames.empty());
    EXPECT_TRUE(out.requestKeyframe);
    EXPECT_FALSE(sequencer.add(frame(4), 1.3).requestKeyframe);
    EXPECT_FALSE(sequencer.tick(1.4));
    // Exactly 0.5 s after the request at 1.0, so the boundary counts. add() and tick() share one
    // request clock: the tick at 2.0 is again 0.5 s later.
    EXPECT_TRUE(sequencer.add(frame(5), 1.5).requestKeyframe);
    EXPECT_TRUE(sequencer.tick(2.0));

    out = sequencer.add(frame(6, true), 2.1);
    // The keyframe goes out although 3, 4 and 5 were never released; it needs no predecessor.
    EXPECT_EQ(numbers(out), Numbers{6});
    EXPECT_FALSE(out.requestKeyframe);
    EXPECT_FALSE(sequencer.isWaitingForKeyframe());
    EXPECT_EQ(numbers(sequencer.add(frame(7), 2.2)), Numbers{7});
    EXPECT_FALSE(sequencer.tick(5.0));
}

TEST(FrameSequencer, HoldsEarlyFramesUntilTheGapFills) {
    FrameSequencer sequencer;
    EXPECT_EQ(numbers(sequencer.add(frame(10, true), 0.0)), Numbers{10});
    EXPECT_TRUE(sequencer.add(frame(13), 0.01).frames.empty());
    EXPECT_TRUE(sequencer.add(frame(12), 0.02).frames.empty());
    EXPECT_EQ(numbers(sequencer.add(frame(11), 0.03)), (Numbers{11, 12, 13}));
    // Stale and repeated frames are dropped quietly.
    const auto stale = sequencer.add(frame(12), 0.04);
    EXPECT_TRUE(stale.frames.empty());
    EXPECT_FALSE(stale.requestKeyframe);
    EXPECT_FALSE(sequencer.tick(0.5));
}

TEST(FrameSequencer, AGapOpenTooLongIsAbandonedByTick) {
    FrameSequencer sequencer;
    sequencer.add(frame(10, true), 0.0);
    sequencer.add(frame(12), 1.0);
    // The gap opened when 12 arrived at 1.0. After 0.07 s it is still tolerated, after 0.09 s it
    // is given up.
    EXPECT_FALSE(sequencer.tick(1.07));
    EXPECT_TRUE(sequencer.tick(1.09));
    EXPECT_TRUE(sequencer.isWaitingForKeyframe());
    // Frame 11 no longer fills anything: it waits for the keyframe like any other.
    const auto late = sequencer.add(frame(11), 1.1);
    EXPECT_TRUE(late.frames.empty());
    EXPECT_FALSE(late.requestKeyframe); // asked 0.01 s ago
}

TEST(FrameSequencer, AGapOpenTooLongIsAbandonedByTheNextFrame) {
    FrameSequencer sequencer;
    sequencer.add(frame(10, true), 0.0);
    sequencer.add(frame(12), 1.0);
    // The gap is 0.1 s old, so add() gives it up without a tick in between, and 13 is not released
    // either.
    const auto out = sequencer.add(frame(13), 1.1);
    EXPECT_TRUE(out.frames.empty());
    EXPECT_TRUE(out.requestKeyframe);
    EXPECT_TRUE(sequencer.isWaitingForKeyframe());
}

TEST(FrameSequencer, TheSeventhHeldFrameDropsThemAll) {
    FrameSequencer sequencer;
    sequencer.add(frame(10, true), 0.0);
    // Frames 12 to 17 are the six that may be held. Spacing them a millisecond apart keeps the gap
    // young, so the count and not the age causes the drop that follows.
    for (std::uint32_t n = 12; n < 18; ++n) {
        const auto out = sequencer.add(frame(n), 0.001 * n);
        EXPECT_FALSE(out.requestKeyframe) << n;
    }
    const auto seventh = sequencer.add(frame(18), 0.02);
    EXPECT_TRUE(seventh.requestKeyframe);
    EXPECT_TRUE(sequencer.isWaitingForKeyframe());
    // Frame 11 would have filled the gap and released 12 onwards, had they still been held.
    EXPECT_TRUE(sequencer.add(frame(11), 0.03).frames.empty());
}

TEST(FrameSequencer, AKeyframeSkipsOlderHeldFramesAndDrainsNewerOnes) {
    FrameSequencer sequencer;
    sequencer.add(frame(10, true), 0.0);
    sequencer.add(frame(15), 0.01);
    sequencer.add(frame(21), 0.02);
    // Frame 15 lies before the keyframe and is discarded; 21 follows it directly and is released
    // with it.
    EXPECT_EQ(numbers(sequencer.add(frame(20, true), 0.03)), (Numbers{20, 21}));
    EXPECT_TRUE(sequencer.add(frame(20), 0.04).frames.empty());
    // Being a keyframe does not help a frame older than the last one released.
    EXPECT_TRUE(sequencer.add(frame(19, true), 0.04).frames.empty());
    EXPECT_EQ(numbers(sequencer.add(frame(22), 0.05)), Numbers{22});
}

TEST(FrameSequencer, KeyframeAfterHeldFramesKeepsTheGapClockForTheRest) {
    FrameSequencer sequencer;
    sequencer.add(frame(10, true), 0.0);
    sequencer.add(frame(14), 0.0);
    // Keyframe 12 leaves 14 held with a fresh gap from now.
    EXPECT_EQ(numbers(sequencer.add(frame(12, true), 1.0)), Numbers{12});
    // Measured from the arrival of 14 at 0.0, the gap would have expired long ago; measured from
    // the keyframe at 1.0 it is 0.07 s old.
    EXPECT_FALSE(sequencer.tick(1.07));
    EXPECT_EQ(numbers(sequencer.add(frame(13), 1.075)), (Numbers{13, 14}));
    // Nothing is held any more, so no gap clock may still be running.
    EXPECT_FALSE(sequencer.tick(2.0));
}

} // namespace
