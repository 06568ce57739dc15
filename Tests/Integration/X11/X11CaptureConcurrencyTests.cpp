// Capture streams of a real X screen started, stopped and released while their thread hands
// pictures to the output queue and the screen keeps changing, with content asked meanwhile.
#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/RandrLayout.h"
#include "Platform/X11/X11ScreenCapture.h"
#include "Tests/Support/XDesktop.h"
#include "Tests/Support/XPainter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Counter final : platform::StreamOutput, platform::StreamDelegate {
    std::atomic<int> frames{0};
    std::atomic<int> stops{0};
    void streamDidOutputSampleBuffer(platform::CaptureStream&, platform::SampleBufferRef sample,
                                     platform::StreamOutputType) override {
        if (sample && sample->imageBuffer) ++frames;
    }
    void streamDidStopWithError(platform::CaptureStream&, const platform::StreamError&) override { ++stops; }
};

TEST(X11CaptureConcurrencyTest, StreamsStopAndGoWhilePicturesFlow) {
    testsupport::XDesktop::Options options;
    options.width = 640;
    options.height = 480;
    options.windowManager = false;
    auto desktop = testsupport::XDesktop::start(options);
    if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
    auto painter = testsupport::XPainter::open(desktop->display());
    ASSERT_TRUE(painter && platform::x11randr::prepare(painter->connection()));
    const platform::DisplayID display = platform::RandrLayout::read(painter->connection())->main()->id;
    const xcb_window_t canvas = painter->fill(0, 0, 640, 480, 0x000000);

    // Threads made after the desktop's namespace was entered.
    auto runtime = platform::Runtime::makeSystem(3);
    platform::X11ScreenCapture capture(*runtime, desktop->display());
    auto queue = runtime->makeQueue("test.video");
    auto counter = std::make_shared<Counter>();

    std::atomic<bool> painting{true};
    std::thread paint([&] {
        auto colours = testsupport::XPainter::open(desktop->display());
        for (std::uint32_t colour = 0; painting; colour += 0x030507) {
            colours->recolour(canvas, colour & 0xffffff);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        platform::ContentFilter filter;
        filter.display = display;
        platform::StreamConfiguration configuration;
        configuration.width = 320;
        configuration.height = 240;
        configuration.minimumFrameInterval = platform::MediaTime::make(1, 120);
        configuration.pixelFormat = 0x34323076;
        configuration.queueDepth = 2;
        auto stream = capture.makeStream(filter, configuration, counter);
        ASSERT_FALSE(stream->addStreamOutput(counter, platform::StreamOutputType::screen, queue));
        std::atomic<int> started{0};
        stream->startCapture([&](auto error) { started = error ? -1 : 1; });
        std::atomic<bool> listed{false};
        capture.getShareableContent(false, true, [&](auto, auto) { listed = true; });
        ASSERT_TRUE(runtime->runUntil([&] { return started != 0 && listed; }));
        ASSERT_EQ(started, 1);
        const int before = counter->frames;
        ASSERT_TRUE(runtime->runUntil([&] { return counter->frames >= before + 3; }));
        if (round % 2 == 0) {
            std::atomic<bool> stopped{false};
            stream->stopCapture([&](auto) { stopped = true; });
            ASSERT_TRUE(runtime->runUntil([&] { return stopped.load(); }));
        }
        stream.reset(); // a running stream released ends without telling its delegate
    }
    painting = false;
    paint.join();
    EXPECT_EQ(counter->stops, 0);
}

} // namespace
