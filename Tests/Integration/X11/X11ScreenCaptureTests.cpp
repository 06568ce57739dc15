// Capture of a real X screen: pictures checked against what was drawn (solid fills, a test
// image, a moving window, the pointer where XTest put it, a cursor of another shape), no
// pictures while nothing changes, a change after a still moment due at once and a moving screen
// paced at the interval; and the capture framework's streams, on their own threads, waking for
// a change and stopping when their display or the server goes away.
#include "Platform/Desktop/WindowList.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/RandrLayout.h"
#include "Platform/X11/ScreenGrabber.h"
#include "Platform/X11/X11ScreenCapture.h"
#include "Platform/X11/XConnection.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/XDesktop.h"
#include "Tests/Support/XPainter.h"

#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

using platform::PixelBuffer;
using platform::ScreenGrabber;
using testsupport::XDesktop;
using testsupport::XPainter;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kInterval = 16667us;

struct Yuv {
    double y, cb, cr;
};

Yuv bt709(std::uint32_t rgb) {
    const double r = (rgb >> 16 & 0xff) / 255.0, g = (rgb >> 8 & 0xff) / 255.0, b = (rgb & 0xff) / 255.0;
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * luma, 128 + 224 * (b - luma) / 1.8556, 128 + 224 * (r - luma) / 1.5748};
}

int lumaAt(const PixelBuffer& p, int x, int y) { return p.plane(0)[std::size_t(y) * p.bytesPerRow(0) + std::size_t(x)]; }

bool hasColour(const PixelBuffer& p, int x, int y, std::uint32_t rgb) {
    const Yuv want = bt709(rgb);
    const std::uint8_t* uv = p.plane(1) + std::size_t(y / 2) * p.bytesPerRow(1) + std::size_t(x / 2) * 2;
    return std::abs(lumaAt(p, x, y) - want.y) <= 3 && std::abs(uv[0] - want.cb) <= 3 && std::abs(uv[1] - want.cr) <= 3;
}

// PSNR of the picture's luma and chroma over a rectangle against an RGB image, the picture
// being `scale` times smaller than the image (each picture pixel the mean of scale x scale).
double psnr(const PixelBuffer& p, int px, int py, int width, int height, const std::vector<std::uint32_t>& image,
            int imageWidth, int scale = 1) {
    double error = 0;
    long samples = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double expected = 0;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    expected += bt709(image[std::size_t(y * scale + dy) * std::size_t(imageWidth) + std::size_t(x * scale + dx)]).y;
            expected /= scale * scale;
            const double d = lumaAt(p, px + x, py + y) - expected;
            error += d * d;
            ++samples;
        }
    return 10 * std::log10(255.0 * 255.0 / std::max(error / double(samples), 1e-9));
}

class X11CaptureTest : public testing::Test {
protected:
    void SetUp() override {
        XDesktop::Options options;
        options.width = 1280;
        options.height = 720;
        desktop = XDesktop::start(options);
        if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
        painter = XPainter::open(desktop->display());
        ASSERT_TRUE(painter);
        ASSERT_TRUE(platform::x11randr::prepare(painter->connection()));
        auto layout = platform::RandrLayout::read(painter->connection());
        ASSERT_TRUE(layout && layout->main());
        main = layout->main()->id;
    }

    std::unique_ptr<ScreenGrabber> grabber(std::uint32_t width = 1280, std::uint32_t height = 720, bool cursor = false,
                                           Clock::duration interval = {}) {
        ScreenGrabber::Options options;
        options.minimumInterval = interval;
        options.display = main;
        options.width = width;
        options.height = height;
        options.queueDepth = 2;
        options.showsCursor = cursor;
        platform::StreamError error(0, "");
        auto made = ScreenGrabber::open(desktop->display(), options, error);
        EXPECT_TRUE(made) << error.description();
        return made;
    }

    // Ticks at the frame interval until a picture comes, for at most `ticks` ticks.
    platform::PixelBufferRef pictureWithin(ScreenGrabber& g, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            now += kInterval;
            auto result = g.tick(now);
            if (result.outcome == ScreenGrabber::Outcome::picture) return result.picture;
            std::this_thread::sleep_for(kInterval);
        }
        return nullptr;
    }

    // Until the grabber's events tell it a change waits.
    static bool changeArrives(ScreenGrabber& g) {
        return testsupport::eventually([&] {
            g.readEvents();
            return g.changeWaiting();
        });
    }

    std::unique_ptr<XDesktop> desktop;
    std::unique_ptr<XPainter> painter;
    platform::DisplayID main = 0;
    Clock::time_point now = Clock::now();
};

TEST_F(X11CaptureTest, AnUnchangedScreenGivesOnlyTheFirstPictureAndAChangeTheNextWithinTwoIntervals) {
    const xcb_window_t background = painter->fill(0, 0, 1280, 720, 0x2060a0);
    auto g = grabber();
    ASSERT_TRUE(g);
    auto first = g->tick(now);
    ASSERT_EQ(first.outcome, ScreenGrabber::Outcome::picture);
    EXPECT_TRUE(hasColour(*first.picture, 640, 360, 0x2060a0));
    first.picture.reset();

    // Thirty quiet ticks, then a forced grab a second later that finds the same pixels.
    for (int i = 0; i < 30; ++i) {
        now += kInterval;
        EXPECT_EQ(g->tick(now).outcome, ScreenGrabber::Outcome::unchanged) << "tick " << i;
    }
    now += 1100ms;
    EXPECT_EQ(g->tick(now).outcome, ScreenGrabber::Outcome::unchanged) << "the forced grab";

    struct Change {
        const char* what;
        std::function<void()> make;
        int x, y;
        std::uint32_t rgb;
    };
    xcb_window_t box = 0;
    const Change changes[] = {
        {"recoloured", [&] { painter->recolour(background, 0xe0c020); }, 640, 360, 0xe0c020},
        {"a window", [&] { box = painter->fill(100, 100, 200, 150, 0xd02020); }, 200, 175, 0xd02020},
        {"the window moved", [&] { painter->move(box, 900, 500); }, 1000, 575, 0xd02020},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        auto picture = pictureWithin(*g, 2);
        ASSERT_TRUE(picture);
        EXPECT_TRUE(hasColour(*picture, change.x, change.y, change.rgb));
    }
    // The last picture, of the moved window, has the background where the window was.
    painter->move(box, 300, 300);
    auto picture = pictureWithin(*g, 2);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(hasColour(*picture, 400, 375, 0xd02020));
    EXPECT_TRUE(hasColour(*picture, 1000, 575, 0xe0c020));
}

TEST_F(X11CaptureTest, PicturesMatchADrawnImageAtFullSizeAndScaledDown) {
    const auto image = testsupport::testImage(1280, 720);
    painter->image(0, 0, 1280, 720, image);
    struct Case {
        std::uint32_t width, height;
        int scale;
    } cases[] = {{1280, 720, 1}, {640, 360, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        auto g = grabber(c.width, c.height);
        ASSERT_TRUE(g);
        auto result = g->tick(now);
        ASSERT_EQ(result.outcome, ScreenGrabber::Outcome::picture);
        EXPECT_EQ(result.picture->width(), int(c.width));
        // Away from the picture's edges, where scaling filters reach outside.
        const int margin = 4;
        EXPECT_GE(psnr(*result.picture, margin, margin, int(c.width) - 2 * margin, int(c.height) - 2 * margin,
                       std::vector<std::uint32_t>(image.begin() + (margin * c.scale) * 1280 + margin * c.scale,
                                                  image.end()),
                       1280, c.scale),
                  30.0);
    }
}

TEST_F(X11CaptureTest, ThePointerIsDrawnWhereXTestPutItAndFollowed) {
    painter->fill(0, 0, 1280, 720, 0xffffff);
    ASSERT_EQ(desktop->run({"xdotool", "mousemove", "400", "300"}).exitCode, 0);
    auto darkNear = [](const PixelBuffer& p, int x, int y) {
        int darkest = 255;
        for (int dy = -12; dy <= 12; ++dy)
            for (int dx = -12; dx <= 12; ++dx)
                if (x + dx >= 0 && y + dy >= 0 && x + dx < p.width() && y + dy < p.height())
                    darkest = std::min(darkest, lumaAt(p, x + dx, y + dy));
        return darkest < 100;
    };

    auto g = grabber(1280, 720, true);
    ASSERT_TRUE(g);
    auto first = g->tick(now);
    ASSERT_EQ(first.outcome, ScreenGrabber::Outcome::picture);
    EXPECT_TRUE(darkNear(*first.picture, 400, 300));
    EXPECT_FALSE(darkNear(*first.picture, 800, 500));
    first.picture.reset();

    ASSERT_EQ(desktop->run({"xdotool", "mousemove", "800", "500"}).exitCode, 0);
    auto moved = pictureWithin(*g, 2);
    ASSERT_TRUE(moved) << "a moving pointer is a change";
    EXPECT_TRUE(darkNear(*moved, 800, 500));
    EXPECT_FALSE(darkNear(*moved, 400, 300));

    // Without the cursor the screen is just white.
    auto plain = grabber(1280, 720, false);
    auto result = plain->tick(now);
    ASSERT_EQ(result.outcome, ScreenGrabber::Outcome::picture);
    EXPECT_FALSE(darkNear(*result.picture, 800, 500));
}

TEST_F(X11CaptureTest, AChangeAfterAStillMomentIsDueAtOnceAndAMovingScreenIsPacedAtTheInterval) {
    const xcb_window_t background = painter->fill(0, 0, 1280, 720, 0x2060a0);
    auto g = grabber(1280, 720, false, kInterval);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->tick(now).outcome, ScreenGrabber::Outcome::picture);
    // What was drawn before the grab is in it: nothing waits, and the next look is the forced one.
    g->readEvents();
    EXPECT_FALSE(g->changeWaiting());
    EXPECT_GT(g->nextTick(), now + 500ms);

    now += 400ms;
    painter->recolour(background, 0xe0c020);
    ASSERT_TRUE(changeArrives(*g));
    EXPECT_LE(g->nextTick(), now) << "a change after a still moment waits for no tick";
    auto still = g->tick(now);
    ASSERT_EQ(still.outcome, ScreenGrabber::Outcome::picture);
    EXPECT_TRUE(hasColour(*still.picture, 640, 360, 0xe0c020));
    still.picture.reset();
    g->readEvents();
    EXPECT_FALSE(g->changeWaiting()) << "one change, one picture";

    // Changes in quick succession: each one interval after the last picture, the latest shown;
    // a tick that wakes a little late for the interval's end does not push the next one back.
    const std::uint32_t colours[] = {0x30c040, 0xd02020, 0x101010};
    auto due = now + kInterval;
    for (std::uint32_t colour : colours) {
        SCOPED_TRACE(colour);
        painter->recolour(background, colour ^ 0x010101);
        painter->recolour(background, colour);
        ASSERT_TRUE(changeArrives(*g));
        EXPECT_EQ(g->nextTick(), due);
        EXPECT_GT(due, now + 2ms) << "paced";
        now = due + 500us;
        due += kInterval;
        auto moving = g->tick(now);
        ASSERT_EQ(moving.outcome, ScreenGrabber::Outcome::picture);
        EXPECT_TRUE(hasColour(*moving.picture, 640, 360, colour));
    }
    g->readEvents();
    EXPECT_FALSE(g->changeWaiting());
}

TEST_F(X11CaptureTest, TheCursorImageFollowsACursorChangeAndMovesWithThePointer) {
    const xcb_window_t background = painter->fill(0, 0, 1280, 720, 0xffffff);
    ASSERT_EQ(desktop->run({"xdotool", "mousemove", "400", "300"}).exitCode, 0);
    auto g = grabber(1280, 720, true, kInterval);
    ASSERT_TRUE(g);
    auto first = g->tick(now);
    ASSERT_EQ(first.outcome, ScreenGrabber::Outcome::picture);
    EXPECT_FALSE(hasColour(*first.picture, 410, 310, 0xff0000));
    first.picture.reset();

    // A solid red 24x24 cursor, hot spot at its top left, for the window under the pointer.
    xcb_connection_t* c = painter->connection().get();
    const xcb_pixmap_t bits = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, bits, painter->connection().root(), 24, 24);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t one = 1;
    xcb_create_gc(c, gc, bits, XCB_GC_FOREGROUND, &one);
    const xcb_rectangle_t all{0, 0, 24, 24};
    xcb_poly_fill_rectangle(c, bits, gc, 1, &all);
    const xcb_cursor_t block = xcb_generate_id(c);
    xcb_create_cursor(c, block, bits, bits, 0xffff, 0, 0, 0xffff, 0xffff, 0xffff, 0, 0);
    xcb_change_window_attributes(c, background, XCB_CW_CURSOR, &block);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, bits);
    painter->sync();

    now += 200ms;
    ASSERT_TRUE(changeArrives(*g)) << "the cursor notification";
    auto changed = g->tick(now);
    ASSERT_EQ(changed.outcome, ScreenGrabber::Outcome::picture);
    EXPECT_TRUE(hasColour(*changed.picture, 410, 310, 0xff0000));
    changed.picture.reset();

    // Moved as the host moves it (XTest), the motion wakes the grabber; warped (xdotool), the
    // pointer is looked at within a tenth of a second. Either way the cached image follows it.
    struct Move {
        const char* how;
        int x, y;
        bool event;
    } moves[] = {{"XTest", 700, 500, true}, {"warp", 200, 400, false}};
    int x = 400, y = 300;
    for (const auto& move : moves) {
        SCOPED_TRACE(move.how);
        if (move.event) {
            xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, painter->connection().root(),
                                std::int16_t(move.x), std::int16_t(move.y), 0);
            painter->sync();
            ASSERT_TRUE(changeArrives(*g)) << "the pointer's motion";
            now += 200ms;
        } else {
            ASSERT_EQ(desktop->run({"xdotool", "mousemove", std::to_string(move.x), std::to_string(move.y)}).exitCode, 0);
            g->readEvents();
            ASSERT_LE(g->nextTick(), now + 100ms);
            now = std::max(now, g->nextTick());
        }
        auto moved = g->tick(now);
        ASSERT_EQ(moved.outcome, ScreenGrabber::Outcome::picture);
        EXPECT_TRUE(hasColour(*moved.picture, move.x + 10, move.y + 10, 0xff0000));
        EXPECT_TRUE(hasColour(*moved.picture, x + 10, y + 10, 0xffffff));
        x = move.x;
        y = move.y;
    }
    xcb_free_cursor(c, block);
    painter->sync();
}

// The framework's streams, with the capture thread and the output's queue.
class X11StreamTest : public X11CaptureTest, public platform::StreamOutput, public platform::StreamDelegate {
protected:
    void streamDidOutputSampleBuffer(platform::CaptureStream&, platform::SampleBufferRef sample,
                                     platform::StreamOutputType) override {
        std::lock_guard guard(lock);
        samples.push_back(std::move(sample));
        onQueue = onQueue && queue->isCurrent();
    }
    void streamDidStopWithError(platform::CaptureStream&, const platform::StreamError& error) override {
        std::lock_guard guard(lock);
        stopped = error;
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return samples.size();
    }
    std::optional<platform::StreamError> stopError() {
        std::lock_guard guard(lock);
        return stopped;
    }
    bool waitFor(const std::function<bool()>& done) { return runtime->runUntil(done, std::chrono::seconds(10)); }

    std::shared_ptr<platform::CaptureStream> startStream(platform::X11ScreenCapture& capture, platform::DisplayID display,
                                                         std::optional<platform::StreamError>& started) {
        platform::ContentFilter filter;
        filter.display = display;
        platform::StreamConfiguration configuration;
        configuration.width = 640;
        configuration.height = 360;
        configuration.minimumFrameInterval = platform::MediaTime::make(1, 60);
        configuration.pixelFormat = 0x34323076;
        configuration.queueDepth = 3;
        auto stream = capture.makeStream(filter, configuration, self());
        EXPECT_FALSE(stream->addStreamOutput(self(), platform::StreamOutputType::screen, queue));
        std::atomic<bool> done{false};
        stream->startCapture([&](std::optional<platform::StreamError> error) {
            started = error;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done.load(); }));
        return stream;
    }
    // The stream holds its output and delegate weakly: this fixture, for the test's length.
    std::shared_ptr<X11StreamTest> self() { return me; }
    std::shared_ptr<X11StreamTest> me{this, [](X11StreamTest*) {}};

    void SetUp() override {
        X11CaptureTest::SetUp();
        // Made once the desktop has its network namespace: threads made before stay outside it,
        // where its display number names another server or none.
        runtime = platform::Runtime::makeSystem(2);
        queue = runtime->makeQueue("test.video");
    }
    void TearDown() override { runtime.reset(); }

    std::unique_ptr<platform::Runtime> runtime;
    std::shared_ptr<platform::Queue> queue;
    std::mutex lock;
    std::vector<platform::SampleBufferRef> samples;
    std::optional<platform::StreamError> stopped;
    bool onQueue = true;
};

TEST_F(X11StreamTest, ContentListsTheDisplaysAndAStreamOfAMonitorStopsWhenTheMonitorGoes) {
    platform::X11ScreenCapture capture(*runtime, desktop->display());
    ASSERT_EQ(desktop->run({"xrandr", "--fb", "2114x834"}).exitCode, 0);
    ASSERT_EQ(desktop->run({"xrandr", "--setmonitor", "OvalisTest", "834/118x834/118+1280+0", "none"}).exitCode, 0);
    const platform::DisplayID monitor = painter->connection().atom("OvalisTest");

    // The windows come from the window list, which answers on the main queue.
    struct OneWindow final : platform::WindowList {
        std::optional<std::vector<platform::WindowInfo>> onScreenWindows(bool) override {
            return std::vector<platform::WindowInfo>{{77, 0, 4242, platform::Rect(10, 20, 300, 200), "Editor"}};
        }
    } windows;
    capture.setWindowSources(&windows, nullptr);
    std::optional<platform::ShareableContent> content;
    std::atomic<bool> answered{false};
    capture.getShareableContent(false, true, [&](auto c, auto) {
        content = std::move(c);
        answered = true;
    });
    ASSERT_TRUE(waitFor([&] {
        runtime->pollMain();
        return answered.load();
    }));
    capture.setWindowSources(nullptr, nullptr);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->windows.size(), 1u);
    EXPECT_EQ(content->windows[0].windowID, 77u);
    EXPECT_EQ(content->windows[0].owningProcessID, 4242);
    ASSERT_EQ(content->displays.size(), 2u);
    EXPECT_EQ(content->displays[0].displayID, main);
    EXPECT_EQ(content->displays[1].displayID, monitor);
    EXPECT_EQ(content->displays[1].frame, platform::Rect(1280, 0, 834, 834));

    painter->fill(1280, 0, 834, 834, 0x30c040);
    std::optional<platform::StreamError> started;
    auto stream = startStream(capture, monitor, started);
    ASSERT_FALSE(started) << started->description();
    ASSERT_TRUE(waitFor([&] { return count() >= 1; }));
    {
        std::lock_guard guard(lock);
        const auto& picture = *samples[0]->imageBuffer;
        EXPECT_EQ(picture.width(), 640);
        EXPECT_TRUE(hasColour(picture, 320, 180, 0x30c040));
        EXPECT_EQ(samples[0]->attachments->front().frameStatus, 0);
        EXPECT_TRUE(onQueue);
    }

    // The thread sleeps on the display's events: a change after a still moment wakes it.
    painter->fill(1280, 0, 834, 834, 0xd02020);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard guard(lock);
        return hasColour(*samples.back()->imageBuffer, 320, 180, 0xd02020);
    }));

    ASSERT_EQ(desktop->run({"xrandr", "--delmonitor", "OvalisTest"}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return stopError().has_value(); }));
    EXPECT_EQ(stopError()->code(), platform::stream_error_code::noCaptureSource);

    // A display that is not there does not start.
    auto other = startStream(capture, 4242, started);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->code(), platform::stream_error_code::noCaptureSource);
}

TEST_F(X11StreamTest, TheServerGoingAwayStopsTheStreamBySystem) {
    platform::X11ScreenCapture capture(*runtime, desktop->display());
    std::optional<platform::StreamError> started;
    auto stream = startStream(capture, main, started);
    ASSERT_FALSE(started) << started->description();
    ASSERT_TRUE(waitFor([&] { return count() >= 1; }));

    ASSERT_EQ(::kill(desktop->desktop().serverPid(), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return stopError().has_value(); }));
    EXPECT_EQ(stopError()->code(), platform::stream_error_code::systemStoppedStream);

    std::atomic<bool> answered{false};
    std::optional<platform::StreamError> stopResult;
    stream->stopCapture([&](auto error) {
        stopResult = error;
        answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered.load(); }));
    ASSERT_TRUE(stopResult) << "already stopped by the system";
}

} // namespace
