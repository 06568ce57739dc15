#include "Platform/Media/FFmpegCompressionSession.h"
#include "Platform/Media/NalUnits.h"
#include "Platform/Sim/SimScreenCaptureRenderer.h"

#include "Tests/Support/TemporaryFolder.h"
#include "Tests/Support/X265LeakSuppression.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Keeps the delivering thread's id beside the result so that a test can compare it with its own.
struct Output {
    MediaStatus status;
    std::uint32_t flags;
    SampleBufferRef sample;
    std::thread::id thread;
};

// Gathers outputs from the session's thread for the test thread. The handler holds a plain pointer
// to the collector, so the collector must outlive any output still to come.
struct Collector {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Output> outputs;

    CompressionOutputHandler handler() {
        return [this](MediaStatus status, std::uint32_t flags, SampleBufferRef sample) {
            std::lock_guard guard(lock);
            outputs.push_back({status, flags, std::move(sample), std::this_thread::get_id()});
            arrived.notify_all();
        };
    }
    bool waitFor(std::size_t n) {
        std::unique_lock guard(lock);
        // The 30 seconds only bound a hang: the call returns as soon as n outputs are there, and
        // false if they do not come.
        return arrived.wait_for(guard, std::chrono::seconds(30), [&] { return outputs.size() >= n; });
    }
};

// Makes a session ready to encode at 1 Mbit/s and 30 frames per second. The checks here do not
// stop the caller, so it must test the result for null before using it.
std::shared_ptr<CompressionSession> prepared(VideoCodecType codec, int width = 320, int height = 240) {
    std::shared_ptr<CompressionSession> session;
    EXPECT_EQ(FFmpegCompressionSession::make(width, height, codec, session), kMediaNoError);
    if (!session) return nullptr;
    EXPECT_EQ(session->setProperty(CompressionProperty::averageBitRate, std::int64_t(1'000'000)), kMediaNoError);
    EXPECT_EQ(session->setProperty(CompressionProperty::expectedFrameRate, 30.0), kMediaNoError);
    EXPECT_EQ(session->setProperty(CompressionProperty::prioritizeEncodingSpeedOverQuality, true), kMediaNoError);
    EXPECT_EQ(session->prepareToEncodeFrames(), kMediaNoError);
    return session;
}

PixelBufferRef picture(int width, int height, std::uint64_t index) {
    PixelBufferRef buffer = PixelBuffer::make(PixelFormat::nv12VideoRange, width, height);
    SimScreenCaptureRenderer::render(*buffer, {}, index);
    return buffer;
}

// Walks units that each follow a 4-byte big-endian length and returns their types. With 0,0,0,2
// and two more bytes, n is 2, the payload starts at 4 and the walk ends exactly at 6 with one
// type. A zero or overlong length gives just -1, one to three stray bytes at the end append -1,
// and empty input gives an empty list.
std::vector<int> nalTypes(VideoCodecType codec, BytesView lengthPrefixed) {
    std::vector<int> types;
    std::size_t at = 0;
    while (at + 4 <= lengthPrefixed.size()) {
        // Each byte is widened before its shift, so a high bit in the first byte cannot overflow
        // an int.
        std::size_t n = std::size_t(lengthPrefixed[at]) << 24 | std::size_t(lengthPrefixed[at + 1]) << 16 |
                        std::size_t(lengthPrefixed[at + 2]) << 8 | lengthPrefixed[at + 3];
        at += 4;
        if (n == 0 || at + n > lengthPrefixed.size()) return {-1};
        types.push_back(NalUnits::type(codec, lengthPrefixed.subspan(at, n)));
        at += n;
    }
    if (at != lengthPrefixed.size()) types.push_back(-1);
    return types;
}

class FFmpegCompressionSessionCodecTest : public ::testing::TestWithParam<VideoCodecType> {};

} // namespace

TEST_P(FFmpegCompressionSessionCodecTest, OneLengthPrefixedOutputPerFrameOnItsOwnThread) {
    VideoCodecType codec = GetParam();
    auto session = prepared(codec);
    ASSERT_TRUE(session);
    Collector collector;
    constexpr int kFrames = 12;
    for (int i = 0; i < kFrames; ++i) {
        std::optional<EncodeFrameOptions> options;
        // Frame 0 starts the stream; forcing frame 7 as well shows that a keyframe can be asked
        // for in the middle of it.
        if (i == 0 || i == 7) options = EncodeFrameOptions{true};
        // 100 ticks of 1/3000 s put the frames 1/30 s apart, matching the expected rate. The
        // odd-looking scale must come back unchanged in the output.
        ASSERT_EQ(session->encodeFrame(picture(320, 240, std::uint64_t(i)), MediaTime::make(i * 100, 3000),
                                       MediaTime::invalid(), options, collector.handler()),
                  kMediaNoError);
    }
    // All outputs must arrive before invalidate(), which stops the ones still pending. Once it has
    // returned, the list can be read below without the lock.
    ASSERT_TRUE(collector.waitFor(kFrames));
    session->invalidate();

    // The NAL unit types of the parameter sets, in the order the format description must hold
    // them: VPS, SPS and PPS for HEVC, SPS and PPS for H.264.
    std::vector<int> expectedSets = codec == VideoCodecType::hevc ? std::vector<int>{32, 33, 34}
                                                                  : std::vector<int>{7, 8};
    ASSERT_EQ(collector.outputs.size(), std::size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const Output& out = collector.outputs[std::size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_NE(out.thread, std::this_thread::get_id());
        ASSERT_EQ(out.status, kMediaNoError);
        EXPECT_EQ(out.flags, 0u);
        ASSERT_TRUE(out.sample && out.sample->dataBuffer && out.sample->attachments);
        EXPECT_EQ(out.sample->presentationTime, MediaTime::make(i * 100, 3000));
        bool key = i == 0 || i == 7;
        // An absent notSync counts as a sync frame, so a keyframe may leave it unset, but every
        // other frame must set it to true.
        EXPECT_EQ(out.sample->attachments->at(0).notSync.value_or(false), !key);
        std::vector<int> types = nalTypes(codec, *out.sample->dataBuffer);
        ASSERT_FALSE(types.empty());
        for (int t : types) {
            EXPECT_GE(t, 0);
            // Parameter sets belong in the format description and must not be repeated inside the
            // frame data. The check above also catches the -1 that nalTypes gives for broken
            // framing.
            EXPECT_TRUE(std::find(expectedSets.begin(), expectedSets.end(), t) == expectedSets.end()) << t;
        }
        const auto& format = *out.sample->formatDescription;
        ASSERT_EQ(format.parameterSets.size(), expectedSets.size());
        for (std::size_t s = 0; s < expectedSets.size(); ++s)
            EXPECT_EQ(NalUnits::type(codec, format.parameterSets[s]), expectedSets[s]);
    }
}

// The encoder has coded pictures of its own before the first one given: none of them comes out,
// and the first given is a keyframe, forced or not, since nothing before it may be referred to.
TEST_P(FFmpegCompressionSessionCodecTest, TheFirstPictureIsAKeyframeAndOnlyThePicturesGivenComeOut) {
    VideoCodecType codec = GetParam();
    auto session = prepared(codec);
    ASSERT_TRUE(session);
    Collector collector;
    constexpr int kFrames = 3;
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(session->encodeFrame(picture(320, 240, std::uint64_t(i)), MediaTime::make(i, 30), MediaTime::invalid(),
                                       std::nullopt, collector.handler()),
                  kMediaNoError);
    ASSERT_TRUE(collector.waitFor(kFrames));
    session->invalidate();
    ASSERT_EQ(collector.outputs.size(), std::size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const Output& out = collector.outputs[std::size_t(i)];
        SCOPED_TRACE(i);
        ASSERT_EQ(out.status, kMediaNoError);
        EXPECT_EQ(out.flags, 0u);
        ASSERT_TRUE(out.sample && out.sample->attachments);
        EXPECT_EQ(out.sample->presentationTime, MediaTime::make(i, 30));
        EXPECT_EQ(out.sample->attachments->at(0).notSync.value_or(false), i != 0);
    }
}

TEST_P(FFmpegCompressionSessionCodecTest, InvalidateStopsOutputsAtOnceAndFromInsideAHandler) {
    VideoCodecType codec = GetParam();
    auto session = prepared(codec);
    ASSERT_TRUE(session);
    Collector collector;
    for (int i = 0; i < 8; ++i)
        session->encodeFrame(picture(320, 240, 0), MediaTime::make(i, 30), MediaTime::invalid(), std::nullopt,
                             collector.handler());
    // Some of the eight frames are probably still being encoded here. The test does not care how
    // many got out, just that the number stops growing.
    session->invalidate();
    std::size_t seen;
    {
        std::lock_guard guard(collector.lock);
        seen = collector.outputs.size();
    }
    EXPECT_EQ(session->encodeFrame(picture(320, 240, 0), MediaTime::make(9, 30), MediaTime::invalid(), std::nullopt,
                                   collector.handler()),
              compression_status::invalidSession);
    // A second invalidate() must be harmless.
    session->invalidate();
    std::lock_guard guard(collector.lock);
    EXPECT_EQ(collector.outputs.size(), seen);

    // Released from its own handler: the last reference goes on the session's thread.
    auto second = prepared(codec);
    ASSERT_TRUE(second);
    std::mutex lock;
    std::condition_variable done;
    bool released = false;
    auto* raw = second.get();
    // The session now lives in a shared holder that the handler can empty. The raw pointer serves
    // for the one call below and must not be used afterwards, since the session may be gone by
    // then.
    auto holder = std::make_shared<std::shared_ptr<CompressionSession>>(std::move(second));
    raw->encodeFrame(picture(320, 240, 0), MediaTime::make(0, 30), MediaTime::invalid(), std::nullopt,
                     [holder, &lock, &done, &released](MediaStatus, std::uint32_t, SampleBufferRef) {
                         // Comes before the signal, so the wait below also shows that destruction
                         // finished. A destructor that waited for its own thread to end would hang
                         // here and let the wait time out.
                         holder->reset();
                         std::lock_guard g(lock);
                         released = true;
                         done.notify_all();
                     });
    std::unique_lock wait(lock);
    EXPECT_TRUE(done.wait_for(wait, std::chrono::seconds(30), [&] { return released; }));
}

INSTANTIATE_TEST_SUITE_P(Codecs, FFmpegCompressionSessionCodecTest,
                         ::testing::Values(VideoCodecType::h264, VideoCodecType::hevc),
                         [](const auto& info) { return info.param == VideoCodecType::hevc ? "hevc" : "h264"; });

TEST(FFmpegCompressionSessionTest, RefusesSizesRatesAndBitRatesTheEncodersCannotUse) {
    struct Size {
        std::int32_t width, height;
    };
    // Covers zero, negative, odd, too small (62) and too large (8194) sizes. Odd sizes do not suit
    // 4:2:0 pictures, whose chroma planes are half as wide and half as high.
    for (Size s : {Size{0, 0}, Size{-2, 240}, Size{321, 240}, Size{320, 241}, Size{62, 64}, Size{8194, 64},
                   Size{std::numeric_limits<std::int32_t>::max(), 240}}) {
        std::shared_ptr<CompressionSession> session;
        EXPECT_EQ(FFmpegCompressionSession::make(s.width, s.height, VideoCodecType::h264, session),
                  compression_status::parameterError)
            << s.width << "x" << s.height;
        EXPECT_FALSE(session);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a plain "not above zero" test would let it through.
    for (double fps : {0.0, -1.0, nan, inf, 1e9}) {
        std::shared_ptr<CompressionSession> session;
        ASSERT_EQ(FFmpegCompressionSession::make(320, 240, VideoCodecType::h264, session), kMediaNoError);
        session->setProperty(CompressionProperty::expectedFrameRate, fps);
        // The refusal is expected here rather than from setProperty, whose result is not looked
        // at.
        EXPECT_EQ(session->prepareToEncodeFrames(), compression_status::parameterError) << fps;
    }
    // 2,000,000,000 still fits a signed 32-bit integer, so a check for overflow of that type alone
    // would not refuse it.
    for (std::int64_t rate : {std::int64_t(0), std::int64_t(-1), std::int64_t(2'000'000'000), std::numeric_limits<std::int64_t>::max()}) {
        std::shared_ptr<CompressionSession> session;
        ASSERT_EQ(FFmpegCompressionSession::make(320, 240, VideoCodecType::hevc, session), kMediaNoError);
        session->setProperty(CompressionProperty::averageBitRate, rate);
        EXPECT_EQ(session->prepareToEncodeFrames(), compression_status::parameterError) << rate;
    }
}

TEST(FFmpegCompressionSessionTest, RefusesPicturesOfAnotherSizeOrFormat) {
    auto session = prepared(VideoCodecType::h264);
    ASSERT_TRUE(session);
    Collector collector;
    EXPECT_EQ(session->encodeFrame(picture(640, 480, 0), MediaTime::make(0, 30), MediaTime::invalid(), std::nullopt,
                                   collector.handler()),
              compression_status::parameterError);
    // The size is right this time, so the pixel format alone must cause the refusal.
    PixelBufferRef planar = PixelBuffer::make(PixelFormat::i420, 320, 240);
    EXPECT_EQ(session->encodeFrame(planar, MediaTime::make(0, 30), MediaTime::invalid(), std::nullopt,
                                   collector.handler()),
              compression_status::parameterError);
    EXPECT_EQ(session->encodeFrame(nullptr, MediaTime::make(0, 30), MediaTime::invalid(), std::nullopt,
                                   collector.handler()),
              compression_status::parameterError);
    PropertyValue hardware;
    EXPECT_EQ(session->copyProperty(CompressionProperty::usingHardwareAcceleratedEncoder, hardware), kMediaNoError);
    // std::get throws if the property holds another type, so this checks the type as well as the
    // value.
    EXPECT_EQ(std::get<bool>(hardware), false);
}

TEST(FFmpegCompressionSessionTest, AVaapiSessionWhoseDeviceDoesNotOpenIsNoEncoder) {
    // No machine here has a GPU: the VA-API path gets as far as opening its device.
    for (VideoCodecType codec : {VideoCodecType::h264, VideoCodecType::hevc}) {
        testsupport::TemporaryFolder folder;
        std::shared_ptr<CompressionSession> session;
        ASSERT_EQ(FFmpegCompressionSession::make(320, 240, codec, session,
                                                 HardwareEncoderDevice{(folder / "renderD128").string(), false}, true),
                  kMediaNoError);
        PropertyValue hardware;
        EXPECT_EQ(session->copyProperty(CompressionProperty::usingHardwareAcceleratedEncoder, hardware), kMediaNoError);
        EXPECT_EQ(std::get<bool>(hardware), true);
        session->setProperty(CompressionProperty::averageBitRate, std::int64_t(1'000'000));
        EXPECT_EQ(session->prepareToEncodeFrames(), compression_status::encoderNotFound);
        Collector collector;
        EXPECT_EQ(session->encodeFrame(picture(320, 240, 0), MediaTime::make(0, 30), MediaTime::invalid(),
                                       std::nullopt, collector.handler()),
                  compression_status::encoderNotFound);
    }
}
