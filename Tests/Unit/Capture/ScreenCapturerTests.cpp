#include "Host/Capture/ScreenCapturer.h"
#include "Platform/Runtime/Coroutine.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimMedia.h"
#include "Platform/Sim/SimScreenCapture.h"
#include "Platform/Sim/SimScreenCaptureRenderer.h"

#include <gtest/gtest.h>

#include <chrono>

using host::CaptureError;
using host::ScreenCapturer;
using platform::FrameStatus;
using platform::StreamError;
using namespace std::chrono_literals;

namespace {

// Tells three states apart: still running, failed with one of two error types, and succeeded. An
// empty error alone proves nothing until finished is set.
struct Outcome {
    bool finished = false;
    std::optional<CaptureError> captureError;
    std::optional<StreamError> streamError;
    bool succeeded() const { return finished && !captureError && !streamError; }
};

// Parameters are taken by value because the coroutine can suspend and go on after its caller has
// returned; the copies live in its frame and keep the capturer and the outcome alive. Expected
// errors are stored, since the test has no await through which they could reach it.
asio::awaitable<void> startCapture(std::shared_ptr<ScreenCapturer> capturer, platform::DisplayID display,
                                   std::int64_t width, std::int64_t height, std::int64_t fps, bool hideOwnWindows,
                                   std::shared_ptr<Outcome> outcome) {
    try {
        co_await capturer->start(display, width, height, fps, hideOwnWindows);
    } catch (const CaptureError& e) {
        outcome->captureError = e;
    } catch (const StreamError& e) {
        outcome->streamError = e;
    }
    outcome->finished = true;
}

asio::awaitable<void> stopCapture(std::shared_ptr<ScreenCapturer> capturer, std::shared_ptr<bool> stopped) {
    co_await capturer->stop();
    *stopped = true;
}

struct Fixture {
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    platform::SimDesktop mac{*runtime};
    platform::ScopedDesktop installed{mac.platform()};
    platform::SimScreenCapture capture{mac, *runtime};
    std::shared_ptr<platform::Queue> video = runtime->makeQueue("app.ovalis.OvalisHost.video");
    platform::DisplayID display = mac.addDisplay({.name = "Built-in", .width = 1280, .height = 720});
    std::shared_ptr<ScreenCapturer> capturer = ScreenCapturer::make(video, capture);
    std::vector<platform::PixelBufferRef> frames;
    std::vector<platform::MediaTime> times;
    bool framesOnVideoQueue = true;

    Fixture() {
        capturer->onFrame = [this](platform::PixelBufferRef picture, platform::MediaTime time) {
            // Once one frame arrives off the video queue this stays false, so a single wrong
            // delivery can't be hidden by later ones.
            framesOnVideoQueue = framesOnVideoQueue && video->isCurrent();
            // Keeping the reference keeps the picture's buffer in use, which limits how many
            // frames a test can receive before it clears the list.
            frames.push_back(std::move(picture));
            times.push_back(time);
        };
    }

    std::shared_ptr<Outcome> start(platform::DisplayID id, std::int64_t fps = 30, bool hide = false,
                                   std::int64_t width = 640, std::int64_t height = 360) {
        auto outcome = std::make_shared<Outcome>();
        platform::spawn(runtime->mainQueue(), startCapture(capturer, id, width, height, fps, hide, outcome));
        // Runs what is ready without moving the clock. A start that waits between requests
        // therefore returns unfinished, and the test has to advance the time.
        runtime->runUntilIdle();
        return outcome;
    }
    bool stop() {
        auto stopped = std::make_shared<bool>(false);
        platform::spawn(runtime->mainQueue(), stopCapture(capturer, stopped));
        runtime->runUntilIdle();
        return *stopped;
    }
};

} // namespace

TEST(ScreenCapturerTest, FindsADisplayListedFromTheFifthRequestAfterFourRetries) {
    Fixture f;
    f.capture.listDisplayFromRequest(f.display, 5);
    auto outcome = f.start(f.display);
    // The first request is made at once and each 100 ms wait brings another: three waits reach
    // request 4, and the fourth wait reaches request 5, which lists the display.
    for (int sleep = 1; sleep <= 3; ++sleep) {
        f.runtime->advance(100ms);
        EXPECT_FALSE(outcome->finished) << sleep;
    }
    f.runtime->advance(100ms);
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(f.capture.contentRequests(), 5);
    EXPECT_TRUE(f.capturer->isCapturing());
}

TEST(ScreenCapturerTest, GivesUpAfterThirtyRequestsWithTheLastRequestErrorOrDisplayNotFound) {
    for (bool oneFails : {false, true}) {
        SCOPED_TRACE(oneFails);
        Fixture f;
        StreamError refused(platform::stream_error_code::userDeclined, "declined");
        if (oneFails) f.capture.failRequest(7, refused);
        auto outcome = f.start(999);
        // 29 waits after the first request make 30 requests. The capturer waits once more after
        // the last one, so it gives up only after the next 100 ms.
        for (int sleep = 1; sleep < 30; ++sleep) f.runtime->advance(100ms);
        EXPECT_FALSE(outcome->finished);
        EXPECT_EQ(f.capture.contentRequests(), 30);
        f.runtime->advance(100ms);
        ASSERT_TRUE(outcome->finished);
        if (oneFails) {
            // Request 7 fails and the 23 after it merely don't list the display. The error has to
            // be remembered across them and wins over displayNotFound.
            EXPECT_EQ(outcome->streamError, refused);
        } else {
            EXPECT_EQ(outcome->captureError, CaptureError::displayNotFound());
        }
        EXPECT_FALSE(f.capturer->isCapturing());
    }
    EXPECT_STREQ(CaptureError::displayNotFound().what(),
                 "The display for this device didn\u2019t appear in time. Check Screen & System Audio Recording for "
                 "Ovalis Host.");
}

TEST(ScreenCapturerTest, ConfiguresTheStreamForTheRateAndHidesOwnWindowsWhenListed) {
    struct Case {
        std::int64_t fps;
        bool hide;
        bool ownAppListed;
        std::int64_t depth;
        std::vector<platform::Pid> excluded;
    };
    // The rates 60 and 61 pin the boundary between queue depths 5 and 6. In the third row hiding
    // is asked for, but the own application isn't listed, so nothing is excluded and the start
    // still succeeds.
    const Case cases[] = {{60, false, true, 5, {}}, {61, true, true, 6, {4000}}, {120, true, false, 6, {}},
                          {30, true, true, 5, {4000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        Fixture f;
        if (!c.ownAppListed) {
            // The world is shared and guarded by its mutex. The lock ends with this block, before
            // start() runs code that may need it.
            std::lock_guard lock(f.mac.world().mutex);
            f.mac.world().app(f.mac.world().ownPid)->terminated = true;
        }
        ASSERT_TRUE(f.start(f.display, c.fps, c.hide)->succeeded());
        auto config = *f.capture.lastConfiguration();
        EXPECT_EQ(config.width, 640);
        EXPECT_EQ(config.height, 360);
        EXPECT_EQ(config.minimumFrameInterval, platform::MediaTime::make(1, std::int32_t(c.fps)));
        EXPECT_EQ(config.pixelFormat, 0x34323076u);
        EXPECT_EQ(config.queueDepth, c.depth);
        EXPECT_TRUE(config.showsCursor);
        auto filter = *f.capture.lastFilter();
        EXPECT_EQ(filter.display, f.display);
        EXPECT_EQ(filter.excludedApplications, c.excluded);
        EXPECT_TRUE(filter.exceptingWindows.empty() && filter.excludedWindows.empty());
    }
}

TEST(ScreenCapturerTest, DeliversCompleteFramesOnItsQueueAtTheRateFromAPoolOfTheQueueDepth) {
    Fixture f;
    ASSERT_TRUE(f.start(f.display, 30)->succeeded());
    f.runtime->advance(1s);
    // Depth 5 means five buffers. The fixture holds each picture it gets, so a second at 30 frames
    // brings 5 instead of 30.
    EXPECT_EQ(f.frames.size(), 5u); // every picture of the pool is still held here
    EXPECT_TRUE(f.framesOnVideoQueue);
    // Dropping the pictures frees their buffers, and five more frames arrive in the next second.
    f.frames.clear();
    f.runtime->advance(1s);
    EXPECT_EQ(f.frames.size(), 5u);
    for (std::size_t i = 1; i < f.times.size(); ++i) EXPECT_LT(f.times[i - 1], f.times[i]);

    // This handler stores an empty reference and lets the picture go at once, so the pool never
    // runs dry and the full rate of 30 gets through.
    f.capturer->onFrame = [&](platform::PixelBufferRef, platform::MediaTime) { f.frames.emplace_back(); };
    f.frames.clear();
    f.runtime->advance(1s);
    EXPECT_EQ(f.frames.size(), 30u);

    f.frames.clear();
    f.capture.scriptFrameStatuses({FrameStatus::idle, FrameStatus::blank, FrameStatus::complete, FrameStatus::suspended,
                                   FrameStatus::started, FrameStatus::stopped});
    std::size_t before = f.capture.framesDelivered();
    f.runtime->advance(1s);
    EXPECT_EQ(f.capture.framesDelivered() - before, 30u);
    // Five of the six scripted statuses aren't complete. The stream still delivers 30 frames, but
    // the capturer passes on 30 - 5 = 25.
    EXPECT_EQ(f.frames.size(), 25u);

    EXPECT_TRUE(f.stop());
    EXPECT_FALSE(f.capturer->isCapturing());
    EXPECT_EQ(f.capture.runningStreams(), 0u);
    f.frames.clear();
    f.runtime->advance(1s);
    EXPECT_TRUE(f.frames.empty());
    EXPECT_TRUE(f.stop()); // without a stream: nothing to do
}

TEST(ScreenCapturerTest, SetupFailuresAreThrownAndKeepTheEarlierStream) {
    Fixture f;
    ASSERT_TRUE(f.start(f.display)->succeeded());
    StreamError noOutput(platform::stream_error_code::failedToStart, "no output");
    f.capture.failAddingOutput(noOutput);
    EXPECT_EQ(f.start(f.display)->streamError, noOutput);
    // The injected failure stays in force until it is cleared, and would otherwise hide the next
    // one.
    f.capture.failAddingOutput(std::nullopt);
    StreamError noStart(platform::stream_error_code::userDeclined, "no start");
    f.capture.failStart(noStart);
    EXPECT_EQ(f.start(f.display)->streamError, noStart);
    f.capture.failStart(std::nullopt);
    // The rate becomes an int32 timescale, so it must lie between 1 and 2147483647; 1 << 31 is the
    // first value too large. Zero and negative rates are refused with the same error.
    for (std::int64_t bad : {std::int64_t(0), std::int64_t(-1), std::int64_t(1) << 31})
        EXPECT_EQ(f.start(f.display, bad)->streamError->code(), platform::stream_error_code::invalidParameter) << bad;
    EXPECT_TRUE(f.capturer->isCapturing());
    // Five failed starts lie behind this point, and the first stream is still the one running.
    EXPECT_EQ(f.capture.runningStreams(), 1u);

    // A new stream replaces the old one, which is released rather than stopped.
    ASSERT_TRUE(f.start(f.display)->succeeded());
    EXPECT_EQ(f.capture.runningStreams(), 1u);
}

TEST(ScreenCapturerTest, ReportsAStreamThatTheSystemStops) {
    Fixture f;
    std::vector<StreamError> stops;
    f.capturer->onStopped = [&](const StreamError& e) { stops.push_back(e); };
    ASSERT_TRUE(f.start(f.display)->succeeded());
    f.mac.unplugDisplay(f.display);
    f.runtime->advance(100ms);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code(), platform::stream_error_code::noCaptureSource);
    // rfind with position 0 matches only at the beginning, which makes this a prefix test.
    EXPECT_EQ(stops[0].description().rfind("Error Domain=SCStreamErrorDomain Code=-3815 \"", 0), 0u);
}

// Compares single luma samples with the colours of what should lie there, once with the host's own
// windows shown and once with them hidden. The 1280 by 720 display is captured at 640 by 360, so a
// point's coordinates are halved to find its pixel.
TEST(SimScreenCaptureTest, RendersWindowsCurtainsAndPointerScaledAndLeavesOutHiddenApplications) {
    using R = platform::SimScreenCaptureRenderer;
    for (bool hideOwnWindows : {false, true}) {
        SCOPED_TRACE(hideOwnWindows);
        Fixture f;
        platform::Pid app = f.mac.addApp({.bundleID = "com.example.editor", .name = "Editor"});
        f.mac.addWindow(app, {100, 100, 400, 300});
        f.mac.addWindow(f.mac.world().ownPid, {600, 400, 200, 200}, "Ovalis Host");
        auto colourOf = [&](platform::Pid pid) {
            for (const auto& w : f.mac.windowsOn(f.display))
                if (w.pid == pid) return R::fromRGB(std::uint8_t(w.colour >> 16), std::uint8_t(w.colour >> 8),
                                                    std::uint8_t(w.colour)).y;
            return std::uint8_t(0);
        };
        platform::OverlayWindow curtain;
        curtain.frame = {900, 0, 380, 720};
        curtain.background = platform::Color::rgb(28, 28, 30);
        f.mac.platform().overlays->show(curtain);
        {
            std::lock_guard lock(f.mac.world().mutex);
            f.mac.world().pointer = {50, 600};
        }
        ASSERT_TRUE(f.start(f.display, 30, hideOwnWindows, 640, 360)->succeeded());
        f.runtime->advance(100ms);
        ASSERT_FALSE(f.frames.empty());
        const platform::PixelBuffer& p = *f.frames.back();
        // A row may be longer in memory than the picture is wide, so the offset uses the row's
        // byte count and not the width.
        auto lumaAt = [&](int x, int y) { return p.plane(0)[std::size_t(y) * p.bytesPerRow(0) + std::size_t(x)]; };
        // Points are halved: the window's centre (300, 250) is pixel (150, 125).
        EXPECT_EQ(lumaAt(150, 125), colourOf(app));
        // Pixel (545, 180) is point (1090, 360), the middle of the curtain.
        EXPECT_EQ(lumaAt(545, 180), R::fromRGB(28, 28, 30).y);
        EXPECT_EQ(lumaAt(28, 304), R::fromRGB(255, 255, 255).y); // inside the pointer
        // The own window's centre (700, 500) is pixel (350, 250). Its colour must be there when
        // shown and absent when hidden, and comparing the two booleans covers both.
        EXPECT_EQ(lumaAt(350, 250) == colourOf(f.mac.world().ownPid), !hideOwnWindows);
    }
}

TEST(SimMediaTest, InstallsTheSimulatedServicesWhileItLives) {
    auto runtime = platform::Runtime::makeVirtual();
    platform::SimDesktop mac(*runtime);
    {
        platform::SimMedia media(mac, *runtime);
        EXPECT_EQ(&platform::screenCaptureService(), &media.capture());
        EXPECT_EQ(&platform::audioHardware(), &media.audio());
    }
    // Without an installed backend every request is refused rather than crashing.
    std::optional<StreamError> refused;
    platform::screenCaptureService().getShareableContent(false, true, [&](auto, auto error) { refused = error; });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), platform::stream_error_code::userDeclined);
    platform::AudioObjectID tap = 0;
    EXPECT_EQ(platform::audioHardware().createProcessTap({}, tap), platform::audio_hardware_status::notRunning);
}
