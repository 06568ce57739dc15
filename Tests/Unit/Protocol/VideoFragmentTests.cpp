#include "LyntKit/Datagram/VideoFragment.h"
#include "Tests/Support/Hex.h"
#include "Tests/Support/WireErrors.h"

#include <gtest/gtest.h>

using lynt::VideoFragment;
using lynt::VideoFrame;
using lynt::WireError;
using platform::Bytes;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::wireErrorOf;

namespace {

TEST(VideoFragment, EncodesTheSeventeenByteHeaderThenThePayload) {
    const VideoFragment fragment{0x01020304, 2, 3, true, 0x1122334455667788, {0xaa, 0xbb}};
    const Bytes encoded = fragment.encoded();
    // The header is number, index, count, flags and timestamp, 4 + 2 + 2 + 1 + 8 = 17 bytes,
    // big-endian.
    EXPECT_EQ(toHex(encoded), "010203040002000301112233445566778" "8aabb");
    EXPECT_EQ(VideoFragment::decode(encoded), fragment);
}

TEST(VideoFragment, DecodeTable) {
    struct Case {
        const char* hex;
        std::optional<WireError> error;
        bool keyframe;
    };
    // An index must be below the count, so index 3 of 3 is refused and a count of 0 leaves no
    // valid index. A bare header is a valid fragment with an empty payload.
    const Case cases[] = {
        {"", WireError::truncated(), false},
        {"010203", WireError::truncated(), false},
        {"01020304000000", WireError::truncated(), false},
        {"0102030400000001", WireError::truncated(), false},                 // no flag
        {"010203040000000101000000000000", WireError::truncated(), false},   // 16 header bytes
        {"0102030400000000010000000000000000", WireError::badPayload(), false}, // count 0
        {"0102030400030003010000000000000000", WireError::badPayload(), false}, // index 3 of 3
        {"0102030400020003020000000000000000", std::nullopt, false},         // flag 2: bit 0 clear
        {"0102030400020003030000000000000000", std::nullopt, true},          // flag 3: keyframe
    };
    for (const auto& c : cases) {
        const Bytes bytes = fromHex(c.hex);
        EXPECT_EQ(wireErrorOf([&] { VideoFragment::decode(bytes); }), c.error) << c.hex;
        if (!c.error) {
            const auto fragment = VideoFragment::decode(bytes);
            EXPECT_EQ(fragment.isKeyframe, c.keyframe) << c.hex;
            EXPECT_TRUE(fragment.payload.empty());
        }
    }
}

TEST(VideoFragment, SplitTable) {
    struct Case {
        std::size_t size;
        std::size_t maxPayload;
        std::vector<std::size_t> sizes;
    };
    // An empty frame still gives one fragment, with no payload. Otherwise only the last fragment
    // may be short: 2500 bytes at 1100 give 1100, 1100 and 300.
    const Case cases[] = {
        {0, 1100, {0}},
        {1, 1100, {1}},
        {1100, 1100, {1100}},
        {1101, 1100, {1100, 1}},
        {2500, 1100, {1100, 1100, 300}},
        {7, 3, {3, 3, 1}},
    };
    for (const auto& c : cases) {
        VideoFrame frame{41, true, 99, Bytes(c.size)};
        // The bytes change with their position, so swapped or repeated fragments would show in the
        // joined data.
        for (std::size_t i = 0; i < c.size; ++i) frame.data[i] = static_cast<std::uint8_t>(i * 7);
        const auto fragments = VideoFragment::split(frame, c.maxPayload);
        ASSERT_EQ(fragments.size(), c.sizes.size()) << c.size;
        Bytes joined;
        for (std::size_t i = 0; i < fragments.size(); ++i) {
            EXPECT_EQ(fragments[i].payload.size(), c.sizes[i]);
            EXPECT_EQ(fragments[i].index, i);
            EXPECT_EQ(fragments[i].count, fragments.size());
            EXPECT_EQ(fragments[i].frameNumber, 41u);
            EXPECT_TRUE(fragments[i].isKeyframe);
            EXPECT_EQ(fragments[i].timestampMicros, 99u);
            joined.insert(joined.end(), fragments[i].payload.begin(), fragments[i].payload.end());
        }
        EXPECT_EQ(joined, frame.data);
    }
}

TEST(VideoFragment, SplitGivesNothingBeyond65535Fragments) {
    // The count is a two-byte field, so 65535 fragments are the limit. One more gives an empty
    // list, not a partial one, which also sets it apart from an empty frame.
    EXPECT_EQ(VideoFragment::split(VideoFrame{1, false, 0, Bytes(65535)}, 1).size(), 65535u);
    EXPECT_TRUE(VideoFragment::split(VideoFrame{1, false, 0, Bytes(65536)}, 1).empty());
}

} // namespace
