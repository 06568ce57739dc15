// A paired device over loopback on a real X server: its session's display is a RandR monitor of
// the X screen, captured by the X11 capture service and encoded by the real encoders, and the
// decoded pictures are what was drawn there; the displays it is told of follow the X server's
// monitors. The rest of the computer is simulated.
#include "Host/Net/HostSession.h"
#include "Platform/Media/FrameConverter.h"
#include "Platform/Sim/SimAudioHardware.h"
#include "Platform/X11/X11Displays.h"
#include "Platform/X11/X11ScreenCapture.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/ScriptedDevice.h"
#include "Tests/Support/StreamDecoder.h"
#include "Tests/Support/XDesktop.h"
#include "Tests/Support/XMonitorDisplays.h"
#include "Tests/Support/XPainter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <tuple>

namespace {

using lynt::Message;
using testsupport::ScriptedDevice;
using testsupport::StreamDecoder;

class X11SessionStreamTest : public testsupport::HostServerFixture {
protected:
    void SetUp() override {
        testsupport::XDesktop::Options options;
        options.width = 1280;
        options.height = 720;
        desktop = testsupport::XDesktop::start(options);
        if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
        connection = platform::XConnection::open(desktop->display());
        painter = testsupport::XPainter::open(desktop->display());
        ASSERT_TRUE(connection && painter);
        displays = std::make_unique<platform::X11Displays>(connection, runtime->mainQueue());
        monitors = std::make_unique<testsupport::XMonitorDisplays>(connection, *displays);
        capture = std::make_unique<platform::X11ScreenCapture>(*runtime, desktop->display());
        platform::Desktop real = mac.platform();
        real.displays = displays.get();
        real.virtualDisplays = monitors.get();
        installed.emplace(real);
        platform::installScreenCaptureService(capture.get());
        platform::installAudioHardware(&audio);
        HostServerFixture::SetUp();
    }
    void TearDown() override {
        if (!installed) return;
        device.drop();
        for (int i = 0; i < 20; ++i) step();
        // A rebuild still settling a display holds it (and through it this fixture's displays)
        // until its checks run out.
        runtime->advance(std::chrono::seconds(5));
        HostServerFixture::TearDown();
        platform::installScreenCaptureService(nullptr);
        platform::installAudioHardware(nullptr);
        installed.reset();
    }

    void connect() {
        ASSERT_TRUE(pair(device));
        ASSERT_TRUE(sayHello(device));
        ASSERT_TRUE(stepUntil([&] { return !device.received<Message::Welcome>().empty() && !device.received<Message::VideoFrame>().empty(); }));
    }
    void xrandr(std::vector<std::string> arguments) { desktop->xrandr(std::move(arguments)); }
    // Steps until the last displays message lists these, by name, width and height, main first.
    bool listsDisplays(const std::vector<std::tuple<std::string, int, int>>& expected) {
        return stepUntil([&] {
            const auto all = device.received<Message::Displays>();
            if (all.empty()) return false;
            std::vector<std::tuple<std::string, int, int>> listed;
            for (const auto& d : all.back().displays) {
                if (d.isMain) listed.insert(listed.begin(), {d.name, int(d.pixelWidth), int(d.pixelHeight)});
                else listed.emplace_back(d.name, int(d.pixelWidth), int(d.pixelHeight));
            }
            return listed == expected;
        });
    }

    // One frame interval of virtual time, and real time for the capture thread and the encoder.
    void step() {
        runtime->advance(std::chrono::microseconds(16667));
        runtime->runUntil([] { return false; }, std::chrono::milliseconds(15));
    }
    bool stepUntil(const std::function<bool()>& done, int steps = 600) {
        for (int i = 0; i < steps; ++i) {
            device.acknowledge();
            if (done()) return true;
            step();
        }
        return done();
    }
    // Steps until a picture decoded from the messages from `from` on matches the image, drawn
    // at `frame` of the root, at the stream's size (which the format announces).
    bool showsImage(std::size_t from, const platform::Rect& frame) {
        const int width = int(frame.width()), height = int(frame.height());
        const auto image = testsupport::testImage(width, height);
        painter->image(int(frame.minX()), int(frame.minY()), width, height, image);
        std::optional<StreamDecoder> decoder;
        std::optional<StreamDecoder::Picture> expected;
        double best = 0;
        auto decodeNew = [&] {
            const auto messages = device.messages();
            for (; from < messages.size(); ++from) {
                if (auto format = messages[from].as<Message::VideoFormat>()) {
                    // A stream of another size (the one before a switch) starts afresh.
                    if (!decoder || expected->width != int(format->format.width) ||
                        expected->height != int(format->format.height)) {
                        decoder.emplace(format->format.codec);
                        platform::FrameConverter converter(int(format->format.width), int(format->format.height), 1);
                        auto reference =
                            converter.convert({reinterpret_cast<const std::uint8_t*>(image.data()), width, height,
                                               std::size_t(width) * 4, platform::SourcePixelFormat::bgrx});
                        expected = StreamDecoder::planesOf(*reference);
                    }
                    decoder->format(format->format);
                }
                const auto* frame = messages[from].as<Message::VideoFrame>();
                if (!frame || !decoder) continue;
                auto picture = decoder->decode(frame->frame);
                EXPECT_TRUE(picture) << "frame " << frame->frame.number;
                if (picture) best = std::max(best, StreamDecoder::psnr(*expected, *picture));
            }
            return best >= 30;
        };
        const bool matched = stepUntil(decodeNew);
        EXPECT_TRUE(matched) << "best PSNR " << best;
        return matched;
    }


    std::unique_ptr<testsupport::XDesktop> desktop;
    std::shared_ptr<platform::XConnection> connection;
    std::unique_ptr<testsupport::XPainter> painter;
    std::unique_ptr<platform::X11Displays> displays;
    std::unique_ptr<testsupport::XMonitorDisplays> monitors;
    std::unique_ptr<platform::X11ScreenCapture> capture;
    std::optional<platform::ScopedDesktop> installed;
    platform::SimAudioHardware audio;
    ScriptedDevice device{*runtime, {{"device-1", "Anna's iPad", "ipad"}}};
};

TEST_F(X11SessionStreamTest, TheDeviceReceivesWhatIsDrawnOnItsDisplayAndOnTheDesktop) {
    ASSERT_NO_FATAL_FAILURE(connect());

    // The session's display is a monitor of the X screen, right of the desktop.
    const platform::DisplayID virtualDisplay = sessionOf(device)->displayID();
    const platform::Rect frame = displays->bounds(virtualDisplay);
    ASSERT_FALSE(frame.isEmpty());
    EXPECT_GE(frame.minX(), 1280);
    EXPECT_TRUE(showsImage(0, frame));

    // The desktop is listed among the computer's displays; asked for, it is what the device sees.
    const platform::DisplayID desktopDisplay = displays->mainDisplay();
    const auto listed = device.received<Message::Displays>().back().displays;
    const auto entry = std::find_if(listed.begin(), listed.end(), [&](const auto& d) { return d.id == desktopDisplay; });
    ASSERT_NE(entry, listed.end());
    EXPECT_EQ(entry->pixelWidth, 1280);
    EXPECT_TRUE(entry->isMain);
    const std::size_t from = device.messages().size();
    device.send(Message::ShowDisplay{desktopDisplay});
    EXPECT_TRUE(showsImage(from, displays->bounds(desktopDisplay)));
}

TEST_F(X11SessionStreamTest, TheDisplaysFollowTheMonitorsASplitScreenIsMadeOfWhileTheDeviceWatches) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(listsDisplays({{"screen", 1280, 720}}));

    // The desktop's screen split in two, as people do with a wide monitor.
    xrandr({"--setmonitor", "left", "640/169x720/190+0+0", "screen"});
    xrandr({"--setmonitor", "right", "640/169x720/190+640+0", "none"});
    ASSERT_TRUE(listsDisplays({{"left", 640, 720}, {"right", 640, 720}}));

    // Shown, the left half is what the device sees.
    const platform::DisplayID left = connection->atom("left");
    const std::size_t from = device.messages().size();
    device.send(Message::ShowDisplay{left});
    EXPECT_TRUE(showsImage(from, displays->bounds(left)));

    // Changed, then gone: the list follows.
    xrandr({"--delmonitor", "right"});
    xrandr({"--setmonitor", "right", "640/169x360/95+640+0", "none"});
    EXPECT_TRUE(listsDisplays({{"left", 640, 720}, {"right", 640, 360}}));
    xrandr({"--delmonitor", "left"});
    EXPECT_TRUE(listsDisplays({{"screen", 1280, 720}, {"right", 640, 360}}));
}

} // namespace
