#include "Host/Encode/VideoEncoder.h"
#include "Tests/Support/FakeCompressionSession.h"

#include <gtest/gtest.h>

#include <limits>

using namespace host;
using lynt::VideoCodec;
using platform::CompressionProperty;
using platform::MediaTime;
using platform::ProfileLevel;
using testsupport::FakeCompressionSessionFactory;

namespace {

// Gives the tests one fixed, valid configuration, so that only the factory's behaviour and the
// codec preference decide the outcome.
std::shared_ptr<VideoEncoder> make(const std::shared_ptr<FakeCompressionSessionFactory>& factory,
                                   bool preferHEVC = true) {
    return VideoEncoder::make(1280, 720, 60, 8'000'000, preferHEVC, factory);
}

// The 64 by 64 size does not match the encoder's 1280 by 720; the tests here look at times,
// options and output order, not at the picture.
platform::PixelBufferRef picture() { return platform::PixelBuffer::make(platform::PixelFormat::nv12VideoRange, 64, 64); }

// Builds what a session hands back. Missing attachments (nullopt), an empty list and a list with
// one entry are distinct inputs, as are a missing data buffer and one without bytes, because the
// encoder has to cope with each of them.
platform::SampleBufferRef sample(std::optional<std::vector<platform::SampleAttachments>> attachments,
                                 std::vector<lynt::Bytes> sets, std::optional<lynt::Bytes> data) {
    auto s = std::make_shared<platform::SampleBuffer>();
    s->attachments = std::move(attachments);
    auto format = std::make_shared<platform::VideoFormatDescription>();
    format->codecType = platform::VideoCodecType::hevc;
    format->parameterSets = std::move(sets);
    s->formatDescription = format;
    s->dataBuffer = std::move(data);
    return s;
}

// Collects what the handlers deliver. order keeps one letter per call, F for format, V for frame
// and D for drop, so a test can check the sequence across the three handlers and not just their
// totals.
struct Outputs {
    std::vector<lynt::VideoFormat> formats;
    std::vector<lynt::VideoFrame> frames;
    int drops = 0;
    std::vector<char> order;

    // The handlers hold a pointer to this object, so it must stay in place for as long as the
    // encoder can still deliver output.
    void attach(VideoEncoder& encoder) {
        encoder.onFormat = [this](const lynt::VideoFormat& f) { formats.push_back(f), order.push_back('F'); };
        encoder.onFrame = [this](lynt::VideoFrame f) { frames.push_back(std::move(f)), order.push_back('V'); };
        encoder.onDrop = [this] { ++drops, order.push_back('D'); };
    }
};

} // namespace

TEST(VideoEncoderTest, TriesTheCandidatesInOrderAndFailsWhenNoneCanBeMade) {
    for (bool preferHEVC : {true, false}) {
        auto factory = std::make_shared<FakeCompressionSessionFactory>();
        factory->refuseAll = true;
        EXPECT_THROW(make(factory, preferHEVC), EncoderError);
        std::vector<EncoderCandidate> tried;
        for (const auto& r : factory->requests) {
            EXPECT_EQ(r.width, 1280);
            EXPECT_EQ(r.height, 720);
            tried.push_back({r.codec == platform::VideoCodecType::hevc ? VideoCodec::hevc : VideoCodec::h264,
                             r.requirements.enableLowLatencyRateControl,
                             r.requirements.requireHardwareAcceleratedEncoder});
        }
        EXPECT_EQ(tried, VideoEncoder::candidates(preferHEVC));
    }
    EXPECT_EQ(VideoEncoder::candidates(true),
              (std::vector<EncoderCandidate>{{VideoCodec::hevc, true, true},
                                             {VideoCodec::hevc, false, true},
                                             {VideoCodec::h264, true, true},
                                             {VideoCodec::h264, false, true},
                                             {VideoCodec::h264, false, false}}));
    EXPECT_EQ(VideoEncoder::candidates(false).size(), 3u);
    EXPECT_STREQ(EncoderError::unavailable().what(), "This computer couldn\u2019t start a video encoder.");
}

TEST(VideoEncoderTest, ChoosesTheFirstCandidateThatPreparesAndReportsWhatReallyEncodes) {
    struct Case {
        const char* name;
        bool preferHEVC, refuseHardware, refuseHEVC;
        std::optional<bool> usesHardware;
        platform::MediaStatus prepare;
        VideoCodec codec;
        bool isHardware;
        ProfileLevel profile;
        std::size_t requests;
    };
    const Case cases[] = {
        {"hevc hardware", true, false, false, true, 0, VideoCodec::hevc, true, ProfileLevel::hevcMainAuto, 1},
        {"a session reporting software is software", true, false, false, false, 0, VideoCodec::hevc, false,
         ProfileLevel::hevcMainAuto, 1},
        {"no hardware: fifth candidate", true, true, false, std::nullopt, 0, VideoCodec::h264, false,
         ProfileLevel::h264HighAuto, 5},
        {"never hevc unless preferred", false, false, false, true, 0, VideoCodec::h264, true,
         ProfileLevel::h264ConstrainedHighAuto, 1},
        {"hevc refused: low-latency h264", true, false, true, true, 0, VideoCodec::h264, true,
         ProfileLevel::h264ConstrainedHighAuto, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto factory = std::make_shared<FakeCompressionSessionFactory>();
        factory->refuseHardware = c.refuseHardware;
        factory->refuseHEVC = c.refuseHEVC;
        factory->sessionsUseHardware = c.usesHardware;
        auto encoder = make(factory, c.preferHEVC);
        EXPECT_EQ(encoder->codec(), c.codec);
        EXPECT_EQ(encoder->isHardware(), c.isHardware);
        EXPECT_EQ(encoder->width(), 1280);
        EXPECT_EQ(encoder->height(), 720);
        EXPECT_TRUE(encoder->forceKeyframe);
        ASSERT_EQ(factory->requests.size(), c.requests);
        ASSERT_EQ(factory->sessions.size(), 1u);
        const auto& session = *factory->sessions[0];
        EXPECT_TRUE(session.prepared);
        using P = std::pair<CompressionProperty, platform::PropertyValue>;
        EXPECT_EQ(session.properties,
                  (std::vector<P>{{CompressionProperty::realTime, true},
                                  {CompressionProperty::allowFrameReordering, false},
                                  {CompressionProperty::profileLevel, c.profile},
                                  {CompressionProperty::averageBitRate, std::int64_t(8'000'000)},
                                  {CompressionProperty::expectedFrameRate, 60.0},
                                  {CompressionProperty::maxKeyFrameIntervalDuration, 30.0},
                                  {CompressionProperty::prioritizeEncodingSpeedOverQuality, true}}));
    }
}

TEST(VideoEncoderTest, ASessionThatCannotPrepareIsInvalidatedAndTheNextCandidateTried) {
    auto factory = std::make_shared<FakeCompressionSessionFactory>();
    // Sessions can be made here but not prepared, so each of the five candidates gets one, and
    // each must be invalidated before creation finally throws.
    factory->prepareStatus = platform::compression_status::parameterError;
    EXPECT_THROW(make(factory), EncoderError);
    EXPECT_EQ(factory->requests.size(), 5u);
    for (const auto& session : factory->sessions) EXPECT_TRUE(session->invalidated);
}

TEST(VideoEncoderTest, RefusesWhatTheEncodersCannotTakeWithoutStopping) {
    // One more than a 32-bit signed integer holds, 2147483648. Narrowed without a check it would
    // turn negative, and 1LL << 40 would turn into 0.
    constexpr std::int64_t big = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    struct Case {
        std::int64_t width, height, fps, bitrate;
    };
    // Against the real encoders: zero, negative, odd, huge.
    for (Case c : {Case{0, 720, 60, 8'000'000}, Case{1280, -720, 60, 8'000'000}, Case{1281, 720, 60, 8'000'000},
                   Case{big, 720, 60, 8'000'000}, Case{1280, 1LL << 40, 60, 8'000'000}, Case{1280, 720, 0, 8'000'000},
                   Case{1280, 720, -60, 8'000'000}, Case{1280, 720, big, 8'000'000}, Case{1280, 720, 60, 0},
                   Case{1280, 720, 60, -1}, Case{1280, 720, 60, std::numeric_limits<std::int64_t>::max()}}) {
        EXPECT_THROW(VideoEncoder::make(c.width, c.height, c.fps, c.bitrate, true), EncoderError)
            << c.width << "x" << c.height << " " << c.fps << " fps " << c.bitrate;
    }
    auto factory = std::make_shared<FakeCompressionSessionFactory>();
    // Only the width is out of range here. The empty request list shows that the arguments are
    // checked before any session is asked for.
    EXPECT_THROW(VideoEncoder::make(big, 720, 60, 1, true, factory), EncoderError);
    EXPECT_TRUE(factory->requests.empty());
}

TEST(VideoEncoderTest, PresentationTimesIncreaseAndKeyframesAreForcedAfterCreationAndFailure) {
    auto factory = std::make_shared<FakeCompressionSessionFactory>();
    auto encoder = make(factory);
    auto& session = *factory->sessions[0];

    // A time that does not rise is replaced by the previous one plus 1 ms: the repeated 1000/1000
    // becomes 1001/1000, and 500/1000 becomes 1002/1000. Two seconds given in nanoseconds is later
    // than that and goes through unchanged.
    EXPECT_TRUE(encoder->encode(picture(), MediaTime::make(1000, 1000)));
    EXPECT_TRUE(encoder->encode(picture(), MediaTime::make(1000, 1000)));
    EXPECT_TRUE(encoder->encode(picture(), MediaTime::make(500, 1000)));
    EXPECT_TRUE(encoder->encode(picture(), MediaTime::make(2'000'000'000, 1'000'000'000)));
    // The failed picture still reaches the session, which is why eight submissions are expected
    // although one call returns false. The failure turns forceKeyframe on again, so the next
    // picture can be decoded without the lost one.
    session.encodeStatus = platform::compression_status::encoderMalfunction;
    EXPECT_FALSE(encoder->encode(picture(), MediaTime::make(3, 1)));
    EXPECT_TRUE(encoder->forceKeyframe);
    session.encodeStatus = platform::kMediaNoError;
    EXPECT_TRUE(encoder->encode(picture(), MediaTime::make(4, 1)));
    EXPECT_TRUE(encoder->encode(picture(), MediaTime::make(5, 1)));
    encoder->forceKeyframe = true;
    EXPECT_TRUE(encoder->encode(picture(), MediaTime::make(6, 1)));

    ASSERT_EQ(session.submitted.size(), 8u);
    const MediaTime expected[] = {MediaTime::make(1000, 1000), MediaTime::make(1001, 1000), MediaTime::make(1002, 1000),
                                  MediaTime::make(2, 1),       MediaTime::make(3, 1),       MediaTime::make(4, 1),
                                  MediaTime::make(5, 1),       MediaTime::make(6, 1)};
    // Forced are the first picture after creation, the one after the failure (index 5) and the one
    // after the flag was set by hand (index 7). Index 6 is not, since a successful submission uses
    // the flag up.
    const bool forced[] = {true, false, false, false, false, true, false, true};
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(session.submitted[i].pts, expected[i]);
        EXPECT_EQ(session.submitted[i].options.has_value() && session.submitted[i].options->forceKeyFrame, forced[i]);
    }

    encoder->invalidate();
    EXPECT_TRUE(session.invalidated);
    EXPECT_FALSE(encoder->encode(picture(), MediaTime::make(7, 1)));
}

TEST(VideoEncoderTest, EmitsFormatAtKeyframesAndFramesOrDrops) {
    auto factory = std::make_shared<FakeCompressionSessionFactory>();
    auto encoder = make(factory);
    Outputs out;
    out.attach(*encoder);
    auto& session = *factory->sessions[0];
    // Nine pictures 1 microsecond apart, then one whose time lies far in the past. That last one
    // gets 1'500'008 + 1'000 = 1'501'008 microseconds.
    for (int i = 0; i < 9; ++i) encoder->encode(picture(), MediaTime::make(1'500'000 + i, 1'000'000));
    encoder->encode(picture(), MediaTime::make(-5, 1));

    const lynt::Bytes vps{0x40, 1}, sps{0x42, 1}, pps{0x44, 1}, data{0, 0, 0, 2, 0x26, 1};
    using A = std::vector<platform::SampleAttachments>;
    // Only notSync set to true marks a delta frame. Unset, false, or no attachments at all count
    // as a keyframe, and just keyframes with parameter sets announce a format.
    platform::SampleAttachments notSync;
    notSync.notSync = true;
    platform::SampleAttachments syncFalse;
    syncFalse.notSync = false;
    session.complete(0, 0, 0, sample(A{{}}, {vps, sps, pps}, data));   // keyframe: format then frame
    session.complete(1, 0, 0, sample(A{notSync}, {vps, sps, pps}, data)); // delta frame: no format
    session.complete(2, 0, 0, sample(std::nullopt, {}, data));          // keyframe without sets: frame only
    session.complete(3, 0, 0, sample(A{syncFalse}, {{}, sps}, data));    // empty set skipped
    session.complete(4, 0, 0, sample(A{}, {sps}, lynt::Bytes{}));       // no bytes: format, then drop
    session.complete(5, 0, 0, sample(A{notSync}, {}, std::nullopt));
    session.complete(6, -12911, 0, nullptr);
    session.complete(7, 0, platform::encode_info::frameDropped, nullptr);
    session.complete(8, 0, 0, nullptr);
    session.complete(9, 0, 0, sample(A{notSync}, {}, data));

    // By submission: 0 gives FV, 1 and 2 give V each, 3 gives FV, 4 gives FD, 5 to 8 give D each,
    // and 9 gives V. A failed status, a dropped frame, a missing sample and missing data all end
    // in exactly one drop.
    EXPECT_EQ(std::string(out.order.begin(), out.order.end()), "FVVVFVFDDDDDV");
    ASSERT_EQ(out.formats.size(), 3u);
    EXPECT_EQ(out.formats[0], (lynt::VideoFormat{VideoCodec::hevc, 1280, 720, {vps, sps, pps}}));
    EXPECT_EQ(out.formats[1].parameterSets, std::vector<lynt::Bytes>{sps});
    ASSERT_EQ(out.frames.size(), 5u);
    EXPECT_EQ(out.frames[0], (lynt::VideoFrame{0, true, 1'500'000, data}));
    EXPECT_FALSE(out.frames[1].isKeyframe);
    EXPECT_EQ(out.frames[1].timestampMicros, 1'500'001u);
    EXPECT_TRUE(out.frames[2].isKeyframe);
    EXPECT_TRUE(out.frames[3].isKeyframe);
    EXPECT_EQ(out.frames[4].timestampMicros, 1'501'008u); // 1 ms after the previous time

    // A first picture before time zero is stamped 0.
    auto second = make(factory);
    Outputs early;
    early.attach(*second);
    second->encode(picture(), MediaTime::make(-5, 1));
    // The factory appends each new session, so back() is the one that belongs to the second
    // encoder.
    factory->sessions.back()->complete(0, 0, 0, sample(A{{}}, {sps}, data));
    ASSERT_EQ(early.frames.size(), 1u);
    EXPECT_EQ(early.frames[0].timestampMicros, 0u);

    // Output for an encoder that is gone does nothing.
    encoder.reset();
    session.complete(0, 0, 0, sample(A{{}}, {sps}, data));
    EXPECT_EQ(out.frames.size(), 5u);
}
