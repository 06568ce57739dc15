#include "Host/Net/FramePacer.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/FakeCompressionSession.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace host;
using platform::MediaTime;
using testsupport::FakeCompressionSessionFactory;

namespace {

platform::PixelBufferRef picture() { return platform::PixelBuffer::make(platform::PixelFormat::nv12VideoRange, 64, 64); }

// Builds an encoder output. Calls that leave the parameter sets at their default describe the same
// format, so a second keyframe brings no format change.
platform::SampleBufferRef encoded(bool keyframe, lynt::Bytes sets = {0x40, 1}) {
    auto s = std::make_shared<platform::SampleBuffer>();
    platform::SampleAttachments a;
    a.notSync = !keyframe;
    s->attachments = std::vector<platform::SampleAttachments>{a};
    auto format = std::make_shared<platform::VideoFormatDescription>();
    format->codecType = platform::VideoCodecType::hevc;
    format->parameterSets = {std::move(sets)};
    s->formatDescription = format;
    s->dataBuffer = lynt::Bytes{0, 0, 0, 1, 0x26, keyframe ? std::uint8_t(1) : std::uint8_t(2)};
    return s;
}

class FramePacerTest : public testing::Test {
protected:
    // Declared before the pacer, like sent and pending, because the pacer uses its queue and the
    // callbacks refer to those two. Members are destroyed in reverse order, so the pacer goes
    // first.
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<FakeCompressionSessionFactory> factory = std::make_shared<FakeCompressionSessionFactory>();
    std::vector<lynt::Message> sent;
    // What the pacer is told when it asks for the number of bytes still waiting to be sent.
    std::size_t pending = 0;
    std::shared_ptr<FramePacer> pacer = FramePacer::make(
        runtime->makeQueue("video"),
        {[this](const lynt::Message& m) { sent.push_back(m); }, [this] { return pending; }});

    void SetUp() override { pacer->install(newEncoder()); }

    // Each encoder adds its session to the shared factory, so session(1) is the one behind the
    // second encoder.
    std::shared_ptr<VideoEncoder> newEncoder() { return VideoEncoder::make(640, 360, 60, 6'000'000, true, factory); }
    testsupport::FakeCompressionSession& session(std::size_t index = 0) { return *factory->sessions.at(index); }

    platform::PixelBufferRef capture() {
        // A new buffer each time, and returned, so tests can tell by identity which picture was
        // encoded or held.
        auto p = picture();
        pacer->submit(p, pacer->hostTime());
        return p;
    }
    // The compression session finishes submitted picture `index`.
    void finish(std::size_t index, bool keyframe = false, std::size_t sessionIndex = 0) {
        session(sessionIndex).complete(index, platform::kMediaNoError, 0, encoded(keyframe));
        // The output is handled on the pacer's queue, so the queue must run before a test looks at
        // counters or messages.
        runtime->runUntilIdle();
    }
    void drop(std::size_t index) {
        session().complete(index, platform::kMediaNoError, platform::encode_info::frameDropped, nullptr);
        runtime->runUntilIdle();
    }
    void advance(double seconds) {
        runtime->advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
    }
    std::vector<std::uint32_t> sentFrameNumbers() const {
        std::vector<std::uint32_t> numbers;
        for (const auto& m : sent)
            if (auto f = m.as<lynt::Message::VideoFrame>()) numbers.push_back(f->frame.number);
        return numbers;
    }
    // Three frames encoded and sent, none acknowledged.
    void threeInFlight() {
        for (std::size_t i = 0; i < 3; ++i) {
            capture();
            // The first output is a keyframe, as at the start of a real stream.
            finish(i, i == 0);
        }
        ASSERT_EQ(pacer->acks.inFlight(), 3);
        ASSERT_EQ(pacer->encoding, 0);
    }
};

TEST_F(FramePacerTest, HoldsOnlyTheNewestPictureWhileMoreThanTwoFramesAreInFlight) {
    threeInFlight();
    // Three frames are in flight, so both pictures are held and the second replaces the first.
    capture();
    auto newest = capture();
    EXPECT_EQ(session().submitted.size(), 3u);
    ASSERT_TRUE(pacer->heldBack);
    EXPECT_EQ(pacer->heldBack->first, newest);

    pacer->acknowledge(5); // not sent yet: ignored
    EXPECT_EQ(session().submitted.size(), 3u);

    advance(0.5);
    // Acknowledging 2 covers 1 as well and leaves just frame 3 in flight, which is low enough to
    // release the held picture.
    pacer->acknowledge(2);
    EXPECT_EQ(pacer->acks.inFlight(), 1);
    ASSERT_EQ(session().submitted.size(), 4u);
    EXPECT_EQ(session().submitted[3].image, newest);
    // Released late, it is encoded at the host clock's time rather than its own.
    EXPECT_EQ(session().submitted[3].pts, pacer->hostTime());
    EXPECT_FALSE(pacer->heldBack);
    EXPECT_EQ(pacer->encoding, 1);
}

TEST_F(FramePacerTest, StalledAcknowledgementsStopCountingAfterMoreThanOneSecond) {
    threeInFlight();
    // At exactly one second the three frames still count and the picture is held; ten milliseconds
    // later they no longer do.
    advance(1.0);
    capture();
    EXPECT_TRUE(pacer->heldBack);
    advance(0.01);
    capture();
    EXPECT_FALSE(pacer->heldBack);
    EXPECT_EQ(session().submitted.size(), 4u);
    EXPECT_EQ(pacer->framesInFlight(), 1); // only the picture in the encoder
}

TEST_F(FramePacerTest, ByteLimitHoldsPicturesOnTCPOnly) {
    // One byte over the limit, with nothing in flight, so the bytes alone hold the picture.
    pending = FramePacer::maxPendingSendBytes + 1;
    capture();
    EXPECT_TRUE(pacer->heldBack);
    EXPECT_TRUE(session().submitted.empty());

    // On UDP the same byte count is ignored, and the new picture takes the place of the held one.
    pacer->path = lynt::VideoPath::udp;
    capture();
    EXPECT_FALSE(pacer->heldBack);
    EXPECT_EQ(session().submitted.size(), 1u);

    // A release after a drop does not look at the bytes.
    pacer->path = lynt::VideoPath::tcp;
    capture();
    ASSERT_TRUE(pacer->heldBack);
    // The dropped output empties the encoder and releases the held picture, although the byte
    // count is still over the limit.
    drop(0);
    EXPECT_EQ(session().submitted.size(), 2u);
    EXPECT_EQ(pacer->encoding, 1);
}

TEST_F(FramePacerTest, NumbersFramesAndSendsTheFormatBeforeEachKeyframe) {
    // The in-flight count is 0, 1 and 2 as these arrive, so none is held.
    for (std::size_t i = 0; i < 3; ++i) capture();
    finish(0, true);
    EXPECT_TRUE(pacer->lastFormat);
    EXPECT_FALSE(pacer->formatChanged); // cleared by the keyframe sent behind it
    finish(1);
    drop(2);
    EXPECT_EQ(pacer->encoding, 0);
    // The dropped picture uses up no number, so the receiver sees no gap.
    EXPECT_EQ(sentFrameNumbers(), (std::vector<std::uint32_t>{1, 2}));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].as<lynt::Message::VideoFormat>());
    EXPECT_TRUE(sent[1].as<lynt::Message::VideoFrame>()->frame.isKeyframe);
    EXPECT_FALSE(sent[2].as<lynt::Message::VideoFrame>()->frame.isKeyframe);

    // The same format again is sent but is no change.
    pacer->forceKeyframe();
    // forceKeyframe() submitted the last picture again, as submission 3.
    finish(3, true);
    // A format and a frame joined the three earlier messages, so a receiver can start at this
    // keyframe too.
    EXPECT_EQ(sent.size(), 5u);
    EXPECT_TRUE(sent[3].as<lynt::Message::VideoFormat>());
    EXPECT_FALSE(pacer->formatChanged);
}

TEST_F(FramePacerTest, IgnoresOutputOfAReplacedEncoder) {
    capture();
    pacer->install(newEncoder());
    EXPECT_TRUE(session(0).invalidated);
    finish(0, true, 0); // the old session's late output
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(pacer->encoding, 1); // counted until a new stream resets it

    pacer->reset();
    EXPECT_EQ(pacer->encoding, 0);
    EXPECT_FALSE(pacer->encoder);
    EXPECT_TRUE(session(1).invalidated);
    // No encoder: nothing is encoded, and the picture waits to be the next encoder's first.
    const auto waiting = capture();
    EXPECT_EQ(pacer->encoding, 0);
    EXPECT_EQ(pacer->lastBuffer, waiting);
    pacer->install(newEncoder());
    pacer->forceKeyframe();
    ASSERT_EQ(session(2).submitted.size(), 1u);
    EXPECT_EQ(session(2).submitted[0].image, waiting);
}

TEST_F(FramePacerTest, ForcedKeyframeEncodesTheNewestPictureAtOnce) {
    // Cleared by hand so that the check below can see forceKeyframe() set it.
    pacer->encoder->forceKeyframe = false;
    pacer->forceKeyframe(); // nothing captured yet: only the flag
    EXPECT_TRUE(pacer->encoder->forceKeyframe);
    EXPECT_TRUE(session().submitted.empty());

    threeInFlight();
    auto held = capture();
    ASSERT_TRUE(pacer->heldBack);
    advance(0.2);
    // Goes past the in-flight limit: three frames are unacknowledged, yet the held picture is
    // submitted at once.
    pacer->forceKeyframe();
    ASSERT_EQ(session().submitted.size(), 4u);
    EXPECT_EQ(session().submitted[3].image, held);
    EXPECT_TRUE(session().submitted[3].options && session().submitted[3].options->forceKeyFrame);
    // The picture was captured 0.2 s earlier but takes the current host time.
    EXPECT_EQ(session().submitted[3].pts, pacer->hostTime());
    EXPECT_FALSE(pacer->heldBack);
}

TEST_F(FramePacerTest, RefusedPictureLeavesTheCountersAlone) {
    // No output will follow a refused picture, so nothing would ever take it off the encoding
    // count again if it were added.
    session().encodeStatus = platform::compression_status::encoderMalfunction;
    capture();
    EXPECT_EQ(pacer->encoding, 0);
    EXPECT_FALSE(pacer->heldBack);
}

} // namespace
