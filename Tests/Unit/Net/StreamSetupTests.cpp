#include "Host/Display/PlatformGeometry.h"
#include "Host/Display/VirtualDisplayManager.h"
#include "Host/Net/StreamSetup.h"
#include "Platform/Sim/SimScreenCapture.h"
#include "Tests/Support/FakeCompressionSession.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainQueueFixture.h"

#include <gmock/gmock.h>

using namespace host;
using lynt::Message;
using testing::HasSubstr;

namespace {

// The source keeps its shape while it shrinks. 5120x2880 into 2732x2048 is limited by the width:
// 2732 / 5120 is about 0.534, and 2880 times that is 1536.75, which comes out as 1536. With no
// viewport the pixel budget decides: 3840 * 2160 is 8,294,400 pixels, reached by scaling both
// sides by 0.75. A zero or negative side has no shape to keep, so a fixed 1280x720 is used.
TEST(StreamSizing, FitsMacDisplaysIntoTheViewportAndThePixelBudget) {
    struct Case {
        std::int64_t width, height;
        std::optional<lynt::Viewport> into;
        std::pair<std::int64_t, std::int64_t> size;
    };
    const Case cases[] = {
        {5120, 2880, lynt::Viewport{2732, 2048, 2, 1}, {2732, 1536}},
        {5120, 2880, std::nullopt, {3840, 2160}},
        {100, 100, std::nullopt, {320, 180}},
        {100, 100, lynt::Viewport{50, 50, 2, 1}, {320, 180}}, // minimums last, whatever the viewport
        {1920, 1080, lynt::Viewport{0, 2048, 2, 1}, {1920, 1080}}, // an empty viewport does not scale
        {1920, 1080, lynt::Viewport{3000, 3000, 2, 1}, {1920, 1080}}, // never upscaled
        {0, 1080, std::nullopt, {1280, 720}},
        {1920, -1, std::nullopt, {1280, 720}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamSetup::fit(c.width, c.height, c.into), c.size) << c.width << "x" << c.height;
}

TEST(StreamSizing, BitRateFrameRateAndSerial) {
    // The rate grows with pixels per second between a floor and a ceiling. 2048 * 1536 * 120 *
    // 0.08 is 30,198,988.8, cut to 30,198,988. The same factor gives about 79.6 million for
    // 3840x2160 at 120, which is held at 60 million, and about 2.2 million for 1280x720 at 30,
    // where the result is 6 million. It would give only about 26.9 million for the first case, so
    // one factor does not serve all frame rates.
    EXPECT_EQ(StreamSetup::bitrate({0, 0, 2732, 2048, 60}, 60), 40'000'000);
    EXPECT_EQ(StreamSetup::bitrate({0, 0, 1280, 720, 30}, 30), 6'000'000);
    EXPECT_EQ(StreamSetup::bitrate({0, 0, 2048, 1536, 120}, 120), 30'198'988);
    EXPECT_EQ(StreamSetup::bitrate({0, 0, 3840, 2160, 120}, 120), 60'000'000);

    const std::pair<std::int64_t, int> rates[] = {{240, 120}, {24, 30}, {0, 30}, {-5, 30}, {60, 60}, {120, 120}};
    for (auto [asked, rate] : rates) EXPECT_EQ(StreamSetup::frameRate(asked), rate) << asked;

    EXPECT_EQ(StreamSetup::serial(""), 18652613u);
    EXPECT_EQ(StreamSetup::serial("device-id"), StreamSetup::serial("device-id"));
    EXPECT_NE(StreamSetup::serial("device-id"), StreamSetup::serial("device-ie"));
    // The mask picks the top and bottom bits: the serial must be odd, so it can't be zero, and
    // must stay below 2^31. The last id is not valid UTF-8, so the function has to work on raw
    // bytes.
    for (const char* id : {"a", "b", "iPad-1", "\xff\xfe"}) EXPECT_EQ(StreamSetup::serial(id) & 0x80000001u, 1u);
}

class StreamSetupTest : public testsupport::MainQueueFixture {
public:
    // Gives the arrange functions of the failure table, which hold no more than a
    // StreamSetupTest&, a way to the simulated world.
    platform::SimWorld& simWorld() { return world(); }

    platform::SimScreenCapture capture{mac, *runtime};
    std::shared_ptr<testsupport::FakeCompressionSessionFactory> encoders =
        std::make_shared<testsupport::FakeCompressionSessionFactory>();
    platform::DisplayID builtIn = mac.addDisplay({.name = "Built-in", .width = 1440, .height = 900, .scale = 2});
    std::shared_ptr<VirtualDisplayManager> displays = onMain([] { return VirtualDisplayManager::make(); });
    std::optional<lynt::Hello> hello = lynt::Hello{2, "device-id", "iPad", "ipad", {2388, 1668, 2, 1}, {"hevc"}, 120};
    bool ended = false;
    std::vector<Message> sent;
    // How many pictures the encoder had been given when each welcome went out.
    std::vector<std::size_t> encodedBeforeWelcome;
    std::shared_ptr<FramePacer> pacer =
        FramePacer::make(runtime->makeQueue("app.ovalis.OvalisHost.video"),
                         {[](const Message&) {}, [] { return std::size_t(0); }});
    std::vector<std::pair<lynt::Rect, bool>> inputBounds;
    int started = 0;
    std::shared_ptr<StreamSetup> setup = StreamSetup::make(
        {.owner = "session-1",
         .ended = [this] { return ended; },
         .hello = [this] { return hello; },
         .send =
             [this](const Message& m) {
                 sent.push_back(m);
                 if (m.as<Message::Welcome>())
                     encodedBeforeWelcome.push_back(encoders->sessions.empty() ? 0 : encoders->sessions.back()->submitted.size());
             },
         .hostID = [] { return std::string("host-id"); },
         .hostName = [] { return std::string("Studio"); },
         .setInputBounds = [this](const lynt::Rect& b, bool centre) { inputBounds.emplace_back(b, centre); },
         .wantedScreenMode = [] { return lynt::ScreenMode::extend; },
         .moveHereActive = [] { return false; },
         .makeSettleGuard = {},
         .streamStarted = [this] { ++started; }},
        displays, pacer, {encoders, &capture});

    void configure(const lynt::Viewport& viewport) {
        onMain([&] { setup->configure(viewport); });
    }
    // Lets rebuilds run to their end (display settling, capture start) on virtual time.
    void settle(double seconds = 1.0) {
        // Small steps give work that was queued by one timer a chance to run and set the next one
        // before much more time has passed. One second is about twenty steps.
        for (double t = 0; t < seconds; t += 0.05) advance(0.05);
    }
    // Picks the messages of one kind out of `sent`, in sending order, so indexes such as
    // welcomes()[1] follow the order of the rebuilds.
    template <class Case>
    std::vector<Case> sentOf() const {
        std::vector<Case> out;
        for (const auto& m : sent)
            if (auto c = m.as<Case>()) out.push_back(*c);
        return out;
    }
    std::vector<lynt::Welcome> welcomes() const {
        std::vector<lynt::Welcome> out;
        for (const auto& w : sentOf<Message::Welcome>()) out.push_back(w.welcome);
        return out;
    }
};

TEST_F(StreamSetupTest, StreamsTheVirtualDisplayShapedLikeTheDevice) {
    configure(hello->viewport);
    settle();
    ASSERT_EQ(welcomes().size(), 1u);
    const lynt::Welcome w = welcomes()[0];
    EXPECT_EQ(w.protocolVersion, 2);
    EXPECT_EQ(w.hostID, "host-id");
    EXPECT_EQ(w.hostName, "Studio");
    EXPECT_EQ(w.codec, "hevc");
    EXPECT_EQ(w.fps, 120);
    // Zero is how the device is told of the virtual display. The host's own id for it is not zero,
    // as the check on displayID() below shows.
    EXPECT_EQ(w.displayID, 0u);
    EXPECT_TRUE(w.shapedToDevice);
    EXPECT_EQ(w.display.pixelWidth, 2 * w.display.pointWidth);

    // `displays` comes first and leaves out the session's own display.
    ASSERT_TRUE(sent.front().as<Message::Displays>());
    const auto list = sent.front().as<Message::Displays>()->displays;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, builtIn);

    EXPECT_NE(setup->displayID(), 0u);
    EXPECT_EQ(setup->pictureSource(), setup->displayID());
    EXPECT_EQ(capture.runningStreams(), 1u);
    // The captured width must match the width announced in the welcome, or the device would lay
    // out a picture of another size than it gets.
    EXPECT_EQ(capture.lastConfiguration()->width, w.display.pixelWidth);
    EXPECT_TRUE(capture.lastFilter()->excludedApplications.empty()); // own windows shown on its own display
    ASSERT_EQ(inputBounds.size(), 1u);
    EXPECT_TRUE(inputBounds[0].second);
    // Input is bound to the display's place on the desktop, not to the size of the picture, so
    // that touches land on the right screen.
    EXPECT_EQ(inputBounds[0].first, toLynt(mac.display(setup->displayID())->bounds));
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(pacer->encoder);
    EXPECT_GT(capture.framesDelivered(), 0u);
    EXPECT_FALSE(encoders->sessions.back()->submitted.empty());
}

// A capture that hands over its first picture while it starts (mutter's keeps the screen's last
// one): that picture is encoded only once the device has its welcome, so the video format, which
// the encoder sends with its first frame, never comes before the welcome.
TEST_F(StreamSetupTest, APictureHandedOverWithTheStartIsEncodedAfterTheWelcome) {
    capture.handPictureAtStart(true);
    configure(hello->viewport);
    advance(0.05); // the rebuild runs to its end in this step, before the stream's first interval
    ASSERT_EQ(welcomes().size(), 1u);
    EXPECT_EQ(encodedBeforeWelcome, std::vector<std::size_t>{0});
    ASSERT_FALSE(encoders->sessions.empty());
    EXPECT_EQ(encoders->sessions.back()->submitted.size(), 1u);
    ASSERT_EQ(capture.framesDelivered(), 1u);
}

TEST_F(StreamSetupTest, TheStreamingLineSaysSoftwareExactlyWhenSoftwareEncodes) {
    testsupport::LogCapture log;
    auto streamingLines = [&] {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.find("host: streaming ") != std::string::npos) out.push_back(line);
        return out;
    };
    encoders->sessionsUseHardware = true;
    configure(hello->viewport);
    settle();
    encoders->sessionsUseHardware = false;
    configure({1668, 2388, 2, 1});
    settle();
    const auto lines = streamingLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], testing::EndsWith(" fps, hevc"));
    EXPECT_THAT(lines[1], testing::EndsWith(" fps, hevc (software)"));
}

TEST_F(StreamSetupTest, OnlyTheNewestOfTwoQuickRebuildsStarts) {
    configure({2388, 1668, 2, 1});
    configure({1668, 2388, 2, 1});
    settle(5); // the older rebuild waits for its display's mode until the manager gives up
    ASSERT_EQ(welcomes().size(), 1u);
    // Taller than wide means that the second, portrait viewport won. Both calls raise the
    // generation, but the older rebuild sends no welcome and leaves no capture behind.
    EXPECT_LT(welcomes()[0].display.pointWidth, welcomes()[0].display.pointHeight);
    EXPECT_EQ(capture.runningStreams(), 1u);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(setup->generation(), 2u);
}

TEST_F(StreamSetupTest, ACapturerStartedAfterANewerRebuildBeganIsStoppedAgain) {
    configure(hello->viewport);
    settle();
    // The next capture finds the computer's display only after a few tries, so a resize comes in while
    // it is starting.
    capture.listDisplayFromRequest(builtIn, capture.contentRequests() + 4);
    // The order matters: showDisplay() starts a rebuild that is still looking for the display
    // after 0.15 seconds, and configure() then replaces it. Two welcomes in all, one from the
    // first stream and one from the last rebuild, show that the replaced one announced nothing.
    // The resize also keeps the chosen Mac display.
    onMain([&] { setup->showDisplay(builtIn); });
    advance(0.15);
    configure({1668, 2388, 2, 1});
    settle();
    EXPECT_EQ(capture.runningStreams(), 1u);
    ASSERT_EQ(welcomes().size(), 2u);
    EXPECT_EQ(welcomes()[1].displayID, builtIn);
}

TEST_F(StreamSetupTest, ARefused120HzModeStreamsAtTheRateTheDisplayAccepted) {
    // The device asks for 120, but the display tops out at 60. The accepted rate has to reach both
    // the welcome and the capture's frame interval of 1/60.
    world().virtualMaxRefreshRate = 60;
    configure(hello->viewport);
    settle();
    ASSERT_EQ(welcomes().size(), 1u);
    EXPECT_EQ(welcomes()[0].fps, 60);
    EXPECT_EQ(capture.lastConfiguration()->minimumFrameInterval, platform::MediaTime::make(1, 60));
}

TEST_F(StreamSetupTest, ShowsAMacDisplayAndFallsBackWhenItIsUnplugged) {
    auto studio = mac.addDisplay({.name = "Studio", .origin = {1440, 0}, .width = 2560, .height = 1440, .scale = 2});
    configure(hello->viewport);
    settle();
    onMain([&] { setup->showDisplay(studio); });
    settle();
    ASSERT_EQ(welcomes().size(), 2u);
    lynt::Welcome shown = welcomes()[1];
    EXPECT_EQ(shown.displayID, studio);
    EXPECT_FALSE(shown.shapedToDevice);
    // 2560x1440 points at scale 2 are 5120x2880 pixels, which are fitted into the device's
    // viewport. The point size stays 2560 wide, so for a Mac display the pixels need not be twice
    // the points.
    EXPECT_EQ(std::pair(shown.display.pixelWidth, shown.display.pixelHeight), StreamSetup::fit(5120, 2880, hello->viewport));
    EXPECT_EQ(shown.display.pointWidth, 2560);
    EXPECT_EQ(shown.fps, 60);
    EXPECT_EQ(setup->pictureSource(), studio);
    EXPECT_FALSE(capture.lastFilter()->excludedApplications.empty()); // the host's own windows hidden

    captureLog();
    // Nothing calls the setup here. The stop error from the capture alone must lead to the notice,
    // the change back to the virtual display and the third welcome.
    mac.unplugDisplay(studio);
    settle();
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("host: capture stopped: Error Domain=SCStreamErrorDomain Code=-3815"));
    ASSERT_EQ(sentOf<Message::Notice>().size(), 1u);
    EXPECT_EQ(sentOf<Message::Notice>()[0].notice.title, "The picture stopped");
    ASSERT_EQ(welcomes().size(), 3u);
    EXPECT_EQ(welcomes()[2].displayID, 0u);
    EXPECT_TRUE(welcomes()[2].shapedToDevice);
    EXPECT_EQ(setup->shownDisplay(), 0u);
    EXPECT_EQ(capture.runningStreams(), 1u);
}

TEST_F(StreamSetupTest, AskingForADisplayThatIsNotThereShowsTheVirtualDisplay) {
    configure(hello->viewport);
    settle();
    captureLog();
    // The unknown id falls back to the virtual display, which is already shown, so no rebuild
    // begins and the count of welcomes stays at one. Both log lines are read before any time
    // passes, so the choice is made inside the call.
    onMain([&] { setup->showDisplay(999); });
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("host: display 999 isn't there; showing Lynt's display"));
    EXPECT_THAT(text, HasSubstr("host: already showing Lynt's display"));
    settle();
    EXPECT_EQ(welcomes().size(), 1u);
}

TEST_F(StreamSetupTest, FailuresAreToldToTheDeviceAndLeaveNoStream) {
    struct Case {
        const char* name;
        void (*arrange)(StreamSetupTest&);
        const char* logged;
    };
    const Case cases[] = {
        {"display", [](StreamSetupTest& t) { t.simWorld().virtualCreateFails = true; }, "createFailed"},
        {"encoder", [](StreamSetupTest& t) { t.encoders->refuseAll = true; }, "unavailable"},
        {"capture",
         [](StreamSetupTest& t) {
             t.capture.failStart(platform::StreamError(platform::stream_error_code::failedToStart, "No."));
         },
         "Error Domain=SCStreamErrorDomain Code=-3802"},
    };
    // The rounds share one fixture, so a failed start must leave the setup able to try again.
    // `sent` is cleared first because the check expects exactly one notice, and all three faults
    // are lifted at the end so that the next round fails for its own reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        c.arrange(*this);
        captureLog();
        configure(hello->viewport);
        settle();
        EXPECT_THAT(log(), HasSubstr(std::string("host: stream didn't start: ") + c.logged));
        EXPECT_TRUE(welcomes().empty());
        ASSERT_EQ(sentOf<Message::Notice>().size(), 1u);
        EXPECT_EQ(sentOf<Message::Notice>()[0].notice.kind, lynt::Notice::Kind::error);
        EXPECT_EQ(sentOf<Message::Notice>()[0].notice.title, "The screen didn\u2019t start");
        EXPECT_EQ(capture.runningStreams(), 0u);
        world().virtualCreateFails = false;
        encoders->refuseAll = false;
        capture.failStart(std::nullopt);
    }
}

TEST_F(StreamSetupTest, NothingBeforeHelloOrAfterTheEnd) {
    // Without a hello there is no device to shape a display for, so configure() sends nothing, not
    // even the list of displays.
    hello.reset();
    configure({2388, 1668, 2, 1});
    settle();
    EXPECT_TRUE(sent.empty());

    hello = lynt::Hello{2, "device-id", "iPad", "ipad", {2388, 1668, 2, 1}, {}, 60};
    configure(hello->viewport);
    settle();
    ASSERT_EQ(welcomes().size(), 1u);
    EXPECT_EQ(welcomes()[0].codec, "h264"); // an empty codec list prefers H.264
    // end() stops the running capture. With `ended` then reporting true, a later configure() must
    // not bring the stream back, so the count of welcomes stays at one.
    onMain([&] { setup->end(); });
    ended = true;
    settle();
    EXPECT_EQ(capture.runningStreams(), 0u);
    configure(hello->viewport);
    settle();
    EXPECT_EQ(welcomes().size(), 1u);
}

} // namespace
