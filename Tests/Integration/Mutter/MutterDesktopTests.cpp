#include "Platform/Desktop/HostPlatform.h"
#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Mutter/MutterDesktop.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/MutterFixture.h"
#include "Tests/Support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::MutterSandbox;

namespace {

constexpr std::uint32_t kNV12 = 0x34323076;

// Pictures as the capture stream hands them over, with a checksum of each luma plane.
class Receiver : public StreamOutput, public StreamDelegate {
public:
    void streamDidOutputSampleBuffer(CaptureStream&, SampleBufferRef sample, StreamOutputType) override {
        std::lock_guard guard(lock_);
        if (sample->imageBuffer) {
            const auto& picture = *sample->imageBuffer;
            width_ = picture.width();
            height_ = picture.height();
            std::uint64_t sum = 0;
            for (int y = 0; y < picture.height(); y += 5)
                for (int x = 0; x < picture.width(); x += 11) sum = sum * 31 + picture.plane(0)[std::size_t(y) * picture.bytesPerRow(0) + std::size_t(x)];
            sums_.insert(sum);
            ++frames_;
        }
        changed_.notify_all();
    }
    void streamDidStopWithError(CaptureStream&, const StreamError& error) override {
        std::lock_guard guard(lock_);
        stopped_ = error;
        changed_.notify_all();
    }
    bool waitForFrames(int count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 20s, [&] { return frames_ >= count; });
    }
    int frames() {
        std::lock_guard guard(lock_);
        return frames_;
    }
    std::size_t distinct() {
        std::lock_guard guard(lock_);
        return sums_.size();
    }
    std::pair<int, int> size() {
        std::lock_guard guard(lock_);
        return {width_, height_};
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int frames_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::set<std::uint64_t> sums_;
    std::optional<StreamError> stopped_;
};

std::optional<StreamError> wait(const std::function<void(StreamCompletion)>& start) {
    std::promise<std::optional<StreamError>> done;
    auto future = done.get_future();
    start([&](std::optional<StreamError> error) { done.set_value(std::move(error)); });
    if (future.wait_for(20s) != std::future_status::ready) return StreamError(-1, "no completion");
    return future.get();
}

class MutterDesktopTest : public testsupport::MutterFixture {
protected:
    void SetUp() override {
        MutterFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        frameQueue_ = runtime_->makeQueue("test.frames");
    }

    DisplayID mainDisplay() { return mac_.displays->mainDisplay(); }

    // Returns once every picture handed to the receivers' queue so far has been received.
    void drainFrames() {
        std::promise<void> drained;
        frameQueue_->async([&] { drained.set_value(); });
        drained.get_future().wait();
    }

    std::shared_ptr<CaptureStream> capture(DisplayID display, std::int64_t width, std::int64_t height,
                                           const std::shared_ptr<Receiver>& receiver) {
        StreamConfiguration configuration;
        configuration.width = width;
        configuration.height = height;
        configuration.pixelFormat = kNV12;
        configuration.minimumFrameInterval = MediaTime::make(1, 60);
        ContentFilter filter;
        filter.display = display;
        auto stream = screenCaptureService().makeStream(filter, configuration, receiver);
        EXPECT_FALSE(stream->addStreamOutput(receiver, StreamOutputType::screen, frameQueue_));
        auto error = wait([&](StreamCompletion done) { stream->startCapture(std::move(done)); });
        EXPECT_FALSE(error) << (error ? error->description() : "");
        return error ? nullptr : stream;
    }

    std::shared_ptr<Queue> frameQueue_;
};

TEST_F(MutterDesktopTest, ListsTheMonitorWithItsModesAndAppliesAHiDPIModeForTheSession) {
    std::vector<DisplayID> active;
    ASSERT_EQ(mac_.displays->activeDisplayList(active), CGError::success);
    ASSERT_EQ(active.size(), 1u);
    const DisplayID main = mainDisplay();
    EXPECT_EQ(active.front(), main);
    EXPECT_EQ(mac_.displays->bounds(main), Rect(0, 0, 1920, 1080));
    auto mode = mac_.displays->currentMode(main);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->width, 1920u);
    EXPECT_EQ(mode->pixelWidth, 1920u);
    EXPECT_NEAR(mode->refreshRate, 60, 0.5);

    const auto modes = mac_.displays->allModes(main, true);
    auto hiDPI = std::find_if(modes.begin(), modes.end(), [](const DisplayMode& m) { return m.pixelWidth == 2 * m.width; });
    ASSERT_NE(hiDPI, modes.end());
    EXPECT_EQ(hiDPI->width, 960u);
    bool observed = false;
    mac_.displays->observeScreenParameters([&] { observed = true; });
    ASSERT_EQ(mac_.displays->setMode(main, *hiDPI), CGError::success);
    EXPECT_EQ(mac_.displays->currentMode(main), *hiDPI);
    EXPECT_EQ(mac_.displays->bounds(main), Rect(0, 0, 960, 540));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!observed && std::chrono::steady_clock::now() < until) {
        runtime_->pollMain();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(observed);
    const auto screens = mac_.displays->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens.front().screenNumber, main);
    // A mode the display does not have is refused.
    EXPECT_EQ(mac_.displays->setMode(main, DisplayMode{999, 1, 1, 1, 1, 60}), CGError::illegalArgument);
}

TEST_F(MutterDesktopTest, CapturesTheMonitorAsPicturesOfTheStreamSizeThatFollowTheContent) {
    auto content = gnome_->launch({"weston-simple-damage"}, "damage.log");
    ASSERT_TRUE(content);
    auto receiver = std::make_shared<Receiver>();
    auto stream = capture(mainDisplay(), 1280, 720, receiver);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(receiver->waitForFrames(15));
    EXPECT_EQ(receiver->size(), std::make_pair(1280, 720));
    EXPECT_GT(receiver->distinct(), 3u);
    EXPECT_FALSE(wait([&](StreamCompletion done) { stream->stopCapture(std::move(done)); }));
    // A stopped stream hands over nothing more, though mutter goes on painting: a second stream
    // of the same monitor sees its next pictures, after which the first one's queue holds all it
    // was given.
    drainFrames();
    const int stoppedAt = receiver->frames();
    auto witness = std::make_shared<Receiver>();
    auto second = capture(mainDisplay(), 1280, 720, witness);
    ASSERT_TRUE(second);
    ASSERT_TRUE(witness->waitForFrames(5));
    drainFrames();
    EXPECT_EQ(receiver->frames(), stoppedAt);
    // Stopping twice is a state error, as it is for the framework.
    auto again = wait([&](StreamCompletion done) { stream->stopCapture(std::move(done)); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code(), stream_error_code::attemptToStopStreamState);
}

TEST_F(MutterDesktopTest, RefusesStreamsOfNoDisplayOrOfAnImpossibleSize) {
    const struct {
        const char* what;
        DisplayID display;
        std::int64_t width;
        std::int64_t code;
    } cases[] = {
        {"no such display", 4242, 1280, stream_error_code::noCaptureSource},
        {"no width", 0, 0, stream_error_code::invalidParameter},
    };
    for (const auto& entry : cases) {
        StreamConfiguration configuration;
        configuration.width = entry.width;
        configuration.height = 720;
        configuration.pixelFormat = kNV12;
        ContentFilter filter;
        filter.display = entry.display ? entry.display : mainDisplay();
        auto stream = screenCaptureService().makeStream(filter, configuration, {});
        auto error = wait([&](StreamCompletion done) { stream->startCapture(std::move(done)); });
        ASSERT_TRUE(error) << entry.what;
        EXPECT_EQ(error->code(), entry.code) << entry.what;
    }
}

TEST_F(MutterDesktopTest, AVirtualDisplayTakesTheDeviceSizeAtScaleTwoAndGoesWithItsObject) {
    ASSERT_TRUE(mac_.virtualDisplays->isSupported());
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Ovalis iPad";
    descriptor.maxPixelsWide = 2388;
    descriptor.maxPixelsHigh = 1668;
    auto display = mac_.virtualDisplays->create(descriptor);
    ASSERT_TRUE(display);
    const DisplayID id = display->displayID();
    ASSERT_NE(id, 0u);
    std::vector<DisplayID> active;
    mac_.displays->activeDisplayList(active);
    EXPECT_EQ(active.size(), 2u);
    EXPECT_NE(std::find(active.begin(), active.end(), id), active.end());

    ASSERT_TRUE(display->applySettings({true, {{1194, 834, 60}}}));
    auto mode = mac_.displays->currentMode(id);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->width, 1194u);
    EXPECT_EQ(mode->height, 834u);
    EXPECT_EQ(mode->pixelWidth, 2388u);
    EXPECT_EQ(mode->pixelHeight, 1668u);
    EXPECT_EQ(mac_.displays->bounds(id).size, Size(1194, 834));
    // The main display keeps its place; the virtual one is beside it.
    EXPECT_EQ(mac_.displays->bounds(mainDisplay()), Rect(0, 0, 1920, 1080));

    // Capturing it reads the stream the display owns.
    auto receiver = std::make_shared<Receiver>();
    auto stream = capture(id, 2388, 1668, receiver);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(receiver->waitForFrames(1));
    EXPECT_EQ(receiver->size(), std::make_pair(2388, 1668));
    stream.reset();

    display.reset();
    const auto until = std::chrono::steady_clock::now() + 10s;
    do {
        mac_.displays->activeDisplayList(active);
        if (active.size() == 1) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_EQ(active, std::vector<DisplayID>{mainDisplay()});
    EXPECT_EQ(mac_.displays->bounds(id), Rect());
}

TEST(MutterHostPlatform, AGnomeWaylandSessionGetsTheMutterBackendAndOtherWaylandSessionsAreRefused) {
    auto runtime = Runtime::makeSystem();
    testsupport::ScopedVariable session("XDG_SESSION_TYPE", "wayland");
    {
        auto gnome = MutterSandbox::start();
        if (!gnome->ready()) GTEST_SKIP() << gnome->whyNot();
        HostPlatform host(*runtime);
        EXPECT_EQ(host.description(), "the GNOME Wayland desktop");
        auto platform = host.platform();
        ASSERT_NE(platform.displays, nullptr);
        EXPECT_NE(platform.displays->mainDisplay(), 0u);
        EXPECT_TRUE(platform.accessibility->isProcessTrusted());
        EXPECT_FALSE(platform.windowList->onScreenWindows(true));
        // No GNOME session manager runs here, so the display cannot be kept awake; asking fails.
        IOPMAssertionID assertion = 0;
        EXPECT_EQ(platform.power->createAssertion(assertionType::preventUserIdleDisplaySleep, kIOPMAssertionLevelOn,
                                                  "Ovalis Host is showing this computer", assertion),
                  kIOReturnError);
        EXPECT_EQ(platform.power->releaseAssertion(42), kIOReturnError);
    }
    // A Wayland session without mutter (here: no session bus at all).
    testsupport::ScopedVariable noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    try {
        HostPlatform host(*runtime);
        ADD_FAILURE() << "a Wayland session without mutter was accepted";
    } catch (const HostPlatformError& error) {
        EXPECT_NE(std::string(error.what()).find("only GNOME is supported on Wayland"), std::string::npos) << error.what();
    }
}

} // namespace
