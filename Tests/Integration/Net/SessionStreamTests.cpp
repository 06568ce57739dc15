// A paired device over loopback TCP on the simulated computer with the real encoders: the stream
// from hello to decoded pictures, flow control, keyframes, clipboard, sound and Move Here.
#include "Host/Net/HostSession.h"
#include "Platform/Sim/SimAudioHardware.h"
#include "Platform/Sim/SimScreenCapture.h"
#include "Platform/Sim/SimScreenCaptureRenderer.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/ScriptedDevice.h"
#include "Tests/Support/StreamDecoder.h"

#include <gmock/gmock.h>

#include <opus/opus.h>

#include <algorithm>
#include <chrono>

using lynt::Message;
using testing::HasSubstr;
using testsupport::ScriptedDevice;
using testsupport::StreamDecoder;

namespace {

class SessionStreamTest : public testsupport::HostServerFixture {
protected:
    platform::SimScreenCapture capture{mac, *runtime};
    platform::SimAudioHardware audio;
    // Member initializers run before SetUp, so this display and the editor are already on the Mac
    // when HostServerFixture::SetUp runs.
    platform::DisplayID builtIn = mac.addDisplay({.name = "Built-in", .width = 1440, .height = 900});
    platform::Pid editor = mac.addApp({.bundleID = "com.example.editor", .name = "Editor"});
    ScriptedDevice device{*runtime, {{"device-1", "Anna's iPad", "ipad"}}};

    void SetUp() override {
        // Both pointers refer to members of this fixture. They are installed before the base SetUp
        // and cleared after the base TearDown, so none is left pointing at a destroyed simulator
        // when the next test begins.
        platform::installScreenCaptureService(&capture);
        platform::installAudioHardware(&audio);
        HostServerFixture::SetUp();
    }
    void TearDown() override {
        device.drop();
        for (int i = 0; i < 20; ++i) step(); // lets the session end and its capture stop
        HostServerFixture::TearDown();
        platform::installScreenCaptureService(nullptr);
        platform::installAudioHardware(nullptr);
    }

    // One frame interval of virtual time, then whatever that made ready (encoders and the
    // loopback connection run on real threads).
    void step(double seconds = 1.0 / 60) {
        runtime->advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
        // The condition never holds, so this runs for the full 15 ms instead of stopping at the
        // first thing that happens.
        runtime->runUntil([] { return false; }, std::chrono::milliseconds(15));
    }
    // Steps until the condition holds, for at most `seconds` of virtual time.
    bool stepUntil(const std::function<bool()>& done, double seconds = 3, bool acknowledge = false) {
        // The default 3 seconds are about 180 steps. Frames are acknowledged before the condition
        // is tested, and the test after the loop still counts what the last step brought.
        for (double t = 0; t < seconds; t += 1.0 / 60) {
            if (acknowledge) device.acknowledge();
            if (done()) return true;
            step();
        }
        return done();
    }

    long indexOf(Message::Kind kind) const {
        const auto messages = device.messages();
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (messages[i].kind() == kind) return long(i);
        return -1;
    }
    std::size_t frames() const { return device.received<Message::VideoFrame>().size(); }

    void startStreaming() {
        ASSERT_TRUE(pair(device));
        ASSERT_TRUE(sayHello(device));
        ASSERT_TRUE(stepUntil([&] { return !device.received<Message::Welcome>().empty() && frames() >= 1; }, 5, true));
    }

    // The frame index in [from, upTo] whose rendering the picture matches best, with its PSNR.
    static std::pair<std::uint64_t, double> bestMatch(const StreamDecoder::Picture& picture, const lynt::Welcome& w,
                                                      std::uint64_t from, std::uint64_t upTo) {
        platform::SimCaptureScene scene{double(w.display.pointWidth), double(w.display.pointHeight), {}};
        auto reference = platform::PixelBuffer::make(platform::PixelFormat::nv12VideoRange, int(w.display.pixelWidth),
                                                     int(w.display.pixelHeight));
        // Stays {0, 0} when from is greater than upTo or when no rendering scores above zero. The
        // comparison below is strict, so the lowest index wins a tie.
        std::pair<std::uint64_t, double> best{0, 0};
        for (std::uint64_t index = from; index <= upTo; ++index) {
            platform::SimScreenCaptureRenderer::render(*reference, scene, index);
            const double p = StreamDecoder::psnr(StreamDecoder::planesOf(*reference), picture);
            if (p > best.second) best = {index, p};
        }
        return best;
    }
};

TEST_F(SessionStreamTest, HelloBringsAppsDisplaysAndAStreamThatDecodesToTheDisplaysPicture) {
    startStreaming();
    ASSERT_TRUE(stepUntil([&] { return frames() >= 8; }, 5, true));

    // Icons come before the list that names them; displays before welcome; the format first.
    const auto icons = device.received<Message::AppIcon>();
    ASSERT_FALSE(icons.empty());
    EXPECT_EQ(icons[0].bundleID, "com.example.editor");
    EXPECT_LT(indexOf(Message::Kind::appIcon), indexOf(Message::Kind::apps));
    EXPECT_LT(indexOf(Message::Kind::displays), indexOf(Message::Kind::welcome));
    EXPECT_LT(indexOf(Message::Kind::videoFormat), indexOf(Message::Kind::videoFrame));
    const auto displays = device.received<Message::Displays>();
    ASSERT_FALSE(displays.empty());
    for (const auto& d : displays[0].displays) EXPECT_NE(d.id, sessionOf(device)->displayID()) << d.name;
    EXPECT_THAT(displays[0].displays, testing::Contains(testing::Field(&lynt::MacDisplay::id, builtIn)));

    const lynt::Welcome welcome = device.received<Message::Welcome>()[0].welcome;
    // The device offers HEVC; it gets it from a hardware encoder, else software H.264.
    const auto codec = lynt::videoCodecNamed(welcome.codec);
    ASSERT_TRUE(codec);
    EXPECT_EQ(welcome.fps, 60);
    EXPECT_TRUE(welcome.shapedToDevice);

    // Every frame decodes, in order, to the simulated display's picture.
    StreamDecoder decoder(*codec);
    std::uint32_t expected = 0;
    std::optional<std::uint64_t> firstMicros;
    for (const auto& message : device.messages()) {
        if (auto format = message.as<Message::VideoFormat>()) decoder.format(format->format);
        const auto* frame = message.as<Message::VideoFrame>();
        if (!frame) continue;
        SCOPED_TRACE(frame->frame.number);
        EXPECT_EQ(frame->frame.number, ++expected);
        EXPECT_EQ(frame->frame.isKeyframe, expected == 1);
        auto picture = decoder.decode(frame->frame);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, welcome.display.pixelWidth);
        EXPECT_EQ(picture->height, welcome.display.pixelHeight);
        // The first picture captured is the first encoded; later ones are about a frame
        // interval apart per index, whichever flow control skipped.
        if (!firstMicros) firstMicros = frame->frame.timestampMicros;
        const auto estimate = std::uint64_t(std::llround(double(frame->frame.timestampMicros - *firstMicros) * 60 / 1e6));
        const auto [index, quality] = bestMatch(*picture, welcome, estimate < 2 ? 0 : estimate - 2, estimate + 2);
        EXPECT_GE(quality, 30.0) << "index " << index;
    }
}

TEST_F(SessionStreamTest, EveryListNamesEveryAppButEachIconIsTriedOncePerSession) {
    mac.addApp({.bundleID = "com.example.plain", .name = "Plain", .withIcon = false});
    startStreaming();
    const std::size_t lists = device.received<Message::Apps>().size();
    mac.addApp({.bundleID = "com.example.late", .name = "Late"});
    ASSERT_TRUE(stepUntil([&] { return device.received<Message::Apps>().size() > lists; }, 2, true));

    const auto latest = device.received<Message::Apps>().back().apps;
    EXPECT_THAT(latest, testing::Contains(testing::Field(&lynt::RunningApp::bundleID, "com.example.plain")));
    std::vector<std::string> icons;
    for (const auto& icon : device.received<Message::AppIcon>()) icons.push_back(icon.bundleID);
    EXPECT_THAT(icons, testing::UnorderedElementsAre("com.example.editor", "com.example.late"));
}

TEST_F(SessionStreamTest, ADeviceThatStopsAcknowledgingHoldsThreeFramesAndGetsTheNewestPictureOnRelease) {
    ASSERT_TRUE(pair(device));
    ASSERT_TRUE(sayHello(device));
    ASSERT_TRUE(stepUntil([&] { return frames() >= 3; }, 5));
    for (int i = 0; i < 30; ++i) step(); // half a second of pictures, none acknowledged
    EXPECT_EQ(frames(), 3u);

    const std::size_t captured = capture.framesDelivered();
    device.acknowledge();
    ASSERT_TRUE(runtime->runUntil([&] { return frames() == 4; }));
    runtime->runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(frames(), 4u); // one picture released, not the backlog

    StreamDecoder decoder(lynt::videoCodecNamed(device.received<Message::Welcome>()[0].welcome.codec).value());
    std::optional<StreamDecoder::Picture> last;
    for (const auto& message : device.messages()) {
        if (auto format = message.as<Message::VideoFormat>()) decoder.format(format->format);
        if (auto frame = message.as<Message::VideoFrame>()) last = decoder.decode(frame->frame);
    }
    ASSERT_TRUE(last);
    const auto [index, quality] = bestMatch(*last, device.received<Message::Welcome>()[0].welcome, 0, captured);
    EXPECT_GE(quality, 30.0);
    EXPECT_GE(index + 2, captured); // the newest picture, not the fourth one
}

TEST_F(SessionStreamTest, AKeyframeRequestGivesAKeyframeBehindItsFormat) {
    startStreaming();
    ASSERT_TRUE(stepUntil([&] { return frames() >= 4; }, 5, true));
    const std::size_t formats = device.received<Message::VideoFormat>().size();
    const std::size_t before = frames();
    device.send(Message::KeyframeRequest{});
    auto keyframeAt = [&]() -> std::optional<std::size_t> {
        const auto all = device.received<Message::VideoFrame>();
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].frame.isKeyframe) return i;
        return std::nullopt;
    };
    ASSERT_TRUE(stepUntil([&] { return keyframeAt().has_value(); }, 2, true));
    // At most the three pictures flow control lets into the encoder come first.
    EXPECT_LE(*keyframeAt(), before + 3);
    EXPECT_EQ(device.received<Message::VideoFormat>().size(), formats + 1);
}

TEST_F(SessionStreamTest, ClipboardGoesBothWaysAndPastes) {
    startStreaming();
    mac.clearPostedEvents();
    device.send(Message::Clipboard{"from the iPad", true});
    ASSERT_TRUE(stepUntil([&] { return mac.postedEvents().size() >= 2; }, 1, true));
    EXPECT_EQ(mac.platform().pasteboard->stringForType(platform::pasteboardType::string), "from the iPad");
    const auto events = mac.postedEvents();
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].type, i == 0 ? platform::CGEventType::keyDown : platform::CGEventType::keyUp);
        EXPECT_EQ(events[i].keycode(), 9);
        EXPECT_EQ(events[i].flags, 0x100000u);
        EXPECT_EQ(events[i].integerValueField(platform::cgfield::eventSourceUserData), 0x4C594E54);
    }
    for (int i = 0; i < 60; ++i) step();
    EXPECT_TRUE(device.received<Message::Clipboard>().empty()); // not sent back

    mac.personCopies("from the computer");
    ASSERT_TRUE(stepUntil([&] { return !device.received<Message::Clipboard>().empty(); }, 2, true));
    EXPECT_EQ(device.received<Message::Clipboard>()[0], (Message::Clipboard{"from the computer", false}));
}

TEST_F(SessionStreamTest, SoundOnSendsItsFormatAndDecodableOpus) {
    startStreaming();
    device.send(Message::AudioEnable{true});
    device.send(Message::AudioEnable{true});
    ASSERT_TRUE(stepUntil([&] { return device.received<Message::AudioPacket>().size() >= 5; }, 3, true));
    ASSERT_EQ(device.received<Message::AudioFormat>().size(), 1u); // one streamer
    const lynt::SoundFormat format = device.received<Message::AudioFormat>()[0].format;
    EXPECT_EQ(format.sampleRate, 48000u);
    EXPECT_EQ(format.channels, 2);

    int error = 0;
    OpusDecoder* opus = opus_decoder_create(48000, 2, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<float> pcm(5760 * 2);
    for (const auto& packet : device.received<Message::AudioPacket>()) {
        const int samples = opus_decode_float(opus, packet.packet.data.data(), opus_int32(packet.packet.data.size()),
                                              pcm.data(), 5760, 0);
        EXPECT_EQ(samples, format.framesPerPacket);
    }
    opus_decoder_destroy(opus);

    device.send(Message::AudioEnable{false});
    ASSERT_TRUE(stepUntil([&] { return audio.liveTaps() == 0; }, 1, true));
}

TEST_F(SessionStreamTest, MoveHereOnAndOffThenAKeyAtTheMacEndsTheSession) {
    mac.addWindow(editor, {100, 100, 600, 400}, "Notes");
    startStreaming();
    device.send(Message::ScreenMode{lynt::ScreenMode::moveHere});
    ASSERT_TRUE(stepUntil([&] { return !device.received<Message::ScreenMode>().empty(); }, 1, true));
    EXPECT_EQ(device.received<Message::ScreenMode>()[0].mode, lynt::ScreenMode::moveHere);
    ASSERT_TRUE(stepUntil([&] { return !mac.curtains().empty(); }, 2, true));

    device.send(Message::ScreenMode{lynt::ScreenMode::extend});
    ASSERT_TRUE(stepUntil([&] { return device.received<Message::ScreenMode>().size() == 2; }, 1, true));
    EXPECT_EQ(device.received<Message::ScreenMode>()[1].mode, lynt::ScreenMode::extend);
    ASSERT_TRUE(stepUntil([&] { return mac.curtains().empty(); }, 2, true));

    device.send(Message::ScreenMode{lynt::ScreenMode::moveHere});
    ASSERT_TRUE(stepUntil([&] { return !mac.curtains().empty(); }, 2, true));
    mac.personPressesKey(0);
    ASSERT_TRUE(stepUntil([&] { return device.isClosed(); }, 2));
    const auto ending = device.expectClosed();
    EXPECT_EQ(ending.byeReason, std::string(host::HostSession::moveHereKeyReason));
    ASSERT_TRUE(stepUntil([&] { return mac.curtains().empty(); }, 2));
    EXPECT_THAT(log.lines(), testing::Contains(HasSubstr("host: move here: a key was pressed at the computer; ending the session")));
}

} // namespace
