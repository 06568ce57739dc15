#include "LyntKit/Datagram/FrameAssembler.h"

#include <gtest/gtest.h>

using lynt::FrameAssembler;
using lynt::VideoFragment;
using platform::Bytes;

namespace {

VideoFragment fragment(std::uint32_t frame, std::uint16_t index, std::uint16_t count, Bytes payload = {},
                       bool keyframe = false, std::uint64_t timestamp = 0) {
    return VideoFragment{frame, index, count, keyframe, timestamp, std::move(payload)};
}

TEST(FrameAssembler, JoinsFragmentsInIndexOrderWhateverTheArrivalOrder) {
    FrameAssembler assembler;
    // The last index comes first and carries the flag and timestamp 77; the later fragments
    // disagree with both, to show which one wins.
    EXPECT_FALSE(assembler.add(fragment(5, 2, 3, {5, 6}, true, 77), 0.0));
    EXPECT_FALSE(assembler.add(fragment(5, 0, 3, {1, 2}, false, 11), 0.0));
    // A repeat changes nothing.
    EXPECT_FALSE(assembler.add(fragment(5, 0, 3, {9, 9}), 0.0));
    EXPECT_EQ(assembler.pendingFrames(), 1u);
    const auto frame = assembler.add(fragment(5, 1, 3, {3, 4}), 0.1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->number, 5u);
    EXPECT_EQ(frame->data, (Bytes{1, 2, 3, 4, 5, 6}));
    // Flag and timestamp come from the first fragment seen.
    EXPECT_TRUE(frame->isKeyframe);
    EXPECT_EQ(frame->timestampMicros, 77u);
    EXPECT_EQ(assembler.pendingFrames(), 0u);
    // Once complete, a late copy starts a new partial rather than a second frame.
    EXPECT_FALSE(assembler.add(fragment(5, 1, 3, {3, 4}), 0.1));
}

TEST(FrameAssembler, IgnoresImpossibleAndMismatchedFragments) {
    FrameAssembler assembler;
    // A count of zero and an index equal to the count are both impossible, and neither may leave a
    // partial behind.
    EXPECT_FALSE(assembler.add(fragment(1, 0, 0), 0));
    EXPECT_FALSE(assembler.add(fragment(1, 3, 3), 0));
    EXPECT_EQ(assembler.pendingFrames(), 0u);

    EXPECT_FALSE(assembler.add(fragment(2, 0, 2, {1}), 0));
    EXPECT_FALSE(assembler.add(fragment(2, 1, 3, {2}), 0)); // count disagrees
    // The mismatched fragment must not have filled index 1 or changed the count, so this one
    // completes the frame with its own byte.
    const auto frame = assembler.add(fragment(2, 1, 2, {3}), 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data, (Bytes{1, 3}));
}

TEST(FrameAssembler, SingleFragmentFrameCompletesAtOnce) {
    FrameAssembler assembler;
    // An empty payload still counts as received; completeness cannot be judged by bytes.
    const auto frame = assembler.add(fragment(9, 0, 1), 0);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->data.empty());
}

TEST(FrameAssembler, HoldsAtMost24PartialsDroppingTheLowestNumbers) {
    FrameAssembler assembler;
    // Frames 100 to 124 make 25 partials, one more than the limit.
    for (std::uint32_t n = 100; n < 125; ++n) assembler.add(fragment(n, 0, 2, {1}), 0.0);
    EXPECT_EQ(assembler.pendingFrames(), 24u);
    // Frame 100 went; 101 is still there.
    EXPECT_FALSE(assembler.add(fragment(100, 1, 2, {2}), 0.0));
    // The late fragment of frame 100 made 25 partials again, but 100 was itself the lowest number
    // and went, so 101 can still complete.
    EXPECT_TRUE(assembler.add(fragment(101, 1, 2, {2}), 0.0));
}

TEST(FrameAssembler, PartialsAgeOutAtHalfASecond) {
    FrameAssembler assembler;
    assembler.add(fragment(1, 0, 2), 0.0);
    assembler.add(fragment(2, 0, 2), 0.2);
    // Completing frame 3 prunes: frame 1 is exactly 0.5 s old and goes, frame 2 stays.
    ASSERT_TRUE(assembler.add(fragment(3, 0, 1), 0.5));
    EXPECT_EQ(assembler.pendingFrames(), 1u);
    // The first half is gone, so this fragment alone cannot complete frame 1.
    EXPECT_FALSE(assembler.add(fragment(1, 1, 2), 0.5));
    // Frame 2 is 0.3 s old and still has its first half.
    EXPECT_TRUE(assembler.add(fragment(2, 1, 2), 0.5));
}

} // namespace
