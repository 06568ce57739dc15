// Real threads: compression sessions invalidated while they encode, and sound taps stopped
// while their IO procedure runs. Also run under ThreadSanitizer.
#include "Host/Audio/SystemAudioStreamer.h"
#include "Platform/Media/FFmpegCompressionSession.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimAudioHardware.h"
#include "Platform/Sim/SimScreenCaptureRenderer.h"

#include "Tests/Support/X265LeakSuppression.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;

// Invalidates a session from another thread while frames are queued, and counts handler calls that
// begin after invalidate() has returned.
TEST(MediaConcurrencyTest, NoOutputArrivesAfterInvalidateReturns) {
    for (VideoCodecType codec : {VideoCodecType::h264, VideoCodecType::hevc}) {
        std::shared_ptr<CompressionSession> session;
        ASSERT_EQ(FFmpegCompressionSession::make(256, 144, codec, session), kMediaNoError);
        session->setProperty(CompressionProperty::expectedFrameRate, 60.0);
        ASSERT_EQ(session->prepareToEncodeFrames(), kMediaNoError);
        PixelBufferRef picture = PixelBuffer::make(PixelFormat::nv12VideoRange, 256, 144);
        SimScreenCaptureRenderer::render(*picture, {}, 0);

        std::atomic<bool> returned{false};
        std::atomic<int> outputs{0}, late{0};
        // Captures this iteration's locals by reference, which is sound only because no call may
        // come once the session is invalidated.
        auto handler = [&](MediaStatus, std::uint32_t, SampleBufferRef) {
            if (returned.load()) ++late;
            ++outputs;
        };
        for (int i = 0; i < 20; ++i)
            session->encodeFrame(picture, MediaTime::make(i, 60), MediaTime::invalid(), std::nullopt, handler);
        // Waiting for three outputs first makes sure the encoder is running, so that invalidate()
        // is likely to meet some of the other 17 frames still in progress. The flag is set after
        // the call returns; outputs delivered during the call are allowed.
        std::thread invalidator([&] {
            while (outputs.load() < 3) std::this_thread::yield();
            session->invalidate();
            returned = true;
        });
        invalidator.join();
        EXPECT_EQ(late.load(), 0);
        EXPECT_EQ(session->encodeFrame(picture, MediaTime::make(99, 60), MediaTime::invalid(), std::nullopt, handler),
                  compression_status::invalidSession);
    }
}

TEST(MediaConcurrencyTest, SoundTapStopsWhileItsIOProcedureRuns) {
    // Uses the system runtime rather than a virtual one, so the IO procedure really runs beside
    // the control queue.
    auto runtime = Runtime::makeSystem(3);
    SimAudioHardware hardware;
    hardware.ioFrames = 480;
    auto control = runtime->makeQueue("app.ovalis.OvalisHost.audio-control");
    auto streamer = host::SystemAudioStreamer::make(*runtime, hardware);
    std::atomic<int> packets{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    streamer->onPacket = [&](lynt::AudioPacket) {
        if (stopped.load()) ++late;
        ++packets;
    };
    for (int round = 0; round < 2; ++round) {
        std::atomic<bool> started{false};
        // Cleared before start() is queued, or the second round's packets would count as late.
        stopped = false;
        control->async([&] {
            streamer->start();
            started = true;
        });
        // Start is already queued, so this may include packets of the new round; the wait still
        // asks for three more.
        int before = packets.load();
        ASSERT_TRUE(runtime->runUntil([&] { return started.load() && packets.load() >= before + 3; }));
        std::atomic<bool> done{false};
        control->async([&] {
            // Runs on the same queue as start(), and the flag follows its return, so a packet that
            // sees the flag arrived too late.
            streamer->stop();
            stopped = true;
            done = true;
        });
        // The queued block refers to done, a local of this round, so the round must not end before
        // the block has run.
        ASSERT_TRUE(runtime->runUntil([&] { return done.load(); }));
    }
    EXPECT_EQ(late.load(), 0);
    // The counts are unsigned, so a zero sum means that each is zero and both rounds released
    // everything.
    EXPECT_EQ(hardware.liveTaps() + hardware.liveAggregateDevices() + hardware.liveIOProcs(), 0u);
}
