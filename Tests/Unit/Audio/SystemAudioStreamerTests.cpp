#include "Host/Audio/SystemAudioStreamer.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimAudioHardware.h"
#include "Tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>

using host::AudioCaptureError;
using host::SystemAudioStreamer;
using platform::SimAudioHardware;

namespace {

const std::string kNothingLeftOut =
    "sound: tap started, muted on the computer while tapped, 48000 Hz 2 ch planar \u2192 Opus 48000 Hz";

// The runtime and the hardware are declared before the streamer made from them, so they are
// destroyed after it. Tests can also reset the streamer early to watch its cleanup while the
// hardware can still be inspected.
struct Fixture {
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    SimAudioHardware hardware;
    std::shared_ptr<SystemAudioStreamer> streamer;
    std::vector<lynt::SoundFormat> formats;
    std::vector<lynt::AudioPacket> packets;

    Fixture() {
        // Turns off the simulator's own deliveries, so the packet counts depend just on the frames
        // that io() hands over.
        hardware.automaticIO = false;
        runtime->advance(std::chrono::seconds(5));
        streamer = SystemAudioStreamer::make(*runtime, hardware);
        streamer->onFormat = [this](const lynt::SoundFormat& f) { formats.push_back(f); };
        streamer->onPacket = [this](lynt::AudioPacket p) { packets.push_back(std::move(p)); };
    }
    // Delivers the frames, runs the work this has queued and returns how many packets were added.
    // Counting before the runtime is idle could miss packets still on their way.
    std::size_t io(std::uint32_t frames) {
        std::size_t before = packets.size();
        hardware.deliver(frames);
        runtime->runUntilIdle();
        return packets.size() - before;
    }
    std::uint64_t nowMicros() const {
        return std::uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(runtime->now().time_since_epoch()).count());
    }
    bool nothingLive() const {
        return hardware.liveTaps() == 0 && hardware.liveAggregateDevices() == 0 && hardware.liveIOProcs() == 0;
    }
};

} // namespace

TEST(SystemAudioStreamerTest, TapsTheOutputAndPacketsWhole20msChunks) {
    testsupport::LogCapture log;
    Fixture f;
    f.streamer->start();
    // The format is announced by start() itself, before a frame has arrived. Its 960 frames are 20
    // ms at 48000 Hz.
    EXPECT_EQ(f.formats, (std::vector<lynt::SoundFormat>{{48000, 2, 960}}));
    EXPECT_EQ(f.hardware.runningIOProcs(), 1u);

    auto tap = *f.hardware.lastTap();
    // An exclusive tap lists the processes it leaves out, so an empty list means that everything
    // is tapped.
    EXPECT_TRUE(tap.processes.empty());
    EXPECT_TRUE(tap.exclusive && tap.mixdownToStereo && tap.isPrivate);
    EXPECT_EQ(tap.name, "Ovalis");
    EXPECT_EQ(tap.muteBehavior, platform::TapMuteBehavior::mutedWhenTapped);
    EXPECT_EQ(tap.uuid.size(), 36u);
    auto aggregate = *f.hardware.lastAggregateDevice();
    EXPECT_EQ(aggregate.name, "Ovalis Sound");
    EXPECT_EQ(aggregate.uid.size(), 36u);
    // The tap and the aggregate device each need an identifier of their own; 36 is the length of a
    // UUID written as text. The aggregate device refers to its tap by the tap's UUID, which is
    // checked below.
    EXPECT_NE(aggregate.uid, tap.uuid);
    EXPECT_EQ(aggregate.master, "SimBuiltInSpeakers");
    EXPECT_TRUE(aggregate.isPrivate && !aggregate.stacked && aggregate.tapAutoStart);
    EXPECT_EQ(aggregate.subdevices, (std::vector<platform::AggregateDeviceDescription::SubDevice>{{"SimBuiltInSpeakers"}}));
    EXPECT_EQ(aggregate.taps, (std::vector<platform::AggregateDeviceDescription::Tap>{{true, tap.uuid}}));

    // 512 frames are fewer than the 960 of a packet, so they wait.
    EXPECT_EQ(f.io(512), 0u);
    EXPECT_EQ(f.io(512), 1u); // 960 of 1024, 64 wait
    f.runtime->advance(std::chrono::milliseconds(250));
    // The 64 waiting frames and 2048 new ones make 2112: two packets of 960, with 192 left over.
    EXPECT_EQ(f.io(2048), 2u);
    ASSERT_EQ(f.packets.size(), 3u);
    EXPECT_EQ(f.packets[0].sequence, 1u);
    EXPECT_EQ(f.packets[1].sequence, 2u);
    EXPECT_EQ(f.packets[2].sequence, 3u);
    // Packets carry the time of the delivery that completed them. The second and third come from
    // the same delivery and share a timestamp, so receivers must take their order from the
    // sequence number.
    EXPECT_EQ(f.packets[1].timestampMicros, f.nowMicros());
    EXPECT_EQ(f.packets[2].timestampMicros, f.packets[1].timestampMicros);
    EXPECT_LT(f.packets[0].timestampMicros, f.packets[1].timestampMicros);
    for (const auto& p : f.packets) {
        EXPECT_GT(p.data.size(), 10u);
        EXPECT_LE(p.data.size(), 1500u);
    }

    f.streamer->stop();
    EXPECT_TRUE(f.nothingLive());
    EXPECT_EQ(f.io(4096), 0u);
    // A second stop is accepted and adds no log line, as the list at the end shows.
    f.streamer->stop();

    // A restart goes on numbering.
    f.streamer->start();
    EXPECT_EQ(f.formats.size(), 2u);
    EXPECT_EQ(f.io(960), 1u);
    EXPECT_EQ(f.packets.back().sequence, 4u);
    f.streamer->start(); // while running: the first tap goes, one stays
    EXPECT_EQ(f.hardware.liveTaps(), 1u);
    EXPECT_EQ(f.hardware.liveAggregateDevices(), 1u);
    f.streamer.reset();
    EXPECT_TRUE(f.nothingLive());

    // Three starts pair with three stops: the explicit stop, the one made by starting while
    // running, and the one made by destroying the streamer.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kNothingLeftOut, "sound: tap stopped", kNothingLeftOut,
                                                     "sound: tap stopped", kNothingLeftOut, "sound: tap stopped"}));
}

TEST(SystemAudioStreamerTest, LeavesOutIPhoneMirroringAndDescribesTheTapFormat) {
    testsupport::LogCapture log;
    Fixture f;
    f.hardware.processes = {{7, "com.apple.ScreenContinuity"},
                            {8, "com.example.player"},
                            {9, std::nullopt},
                            {10, "com.apple.ScreenContinuityHelper"}};
    f.hardware.tapStreamFormat = platform::AudioFormat{44'100, 1, platform::AudioFormat::Sample::int16, true}.description();
    f.hardware.tapStreamFormat.formatFlags &= ~platform::audio_format_flags::isNonInterleaved;
    f.streamer->start();
    EXPECT_EQ(f.hardware.lastTap()->processes, (std::vector<platform::AudioObjectID>{7, 10}));
    EXPECT_EQ(f.io(441 * 4), 1u); // 40 ms at 44.1 kHz becomes 1920 frames, less the filter's delay
    f.streamer->stop();
    EXPECT_EQ(log.lines().front(),
              "sound: tap started, muted on the computer while tapped, leaving out [com.apple.ScreenContinuity, "
              "com.apple.ScreenContinuityHelper], 44100 Hz 1 ch interleaved \u2192 Opus 48000 Hz");
}

TEST(SystemAudioStreamerTest, EveryFailedStartThrowsItsErrorAndLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(SimAudioHardware&)> inject;
        AudioCaptureError error;
        const char* text;
    };
    const char* startText = "This computer couldn\u2019t start the sound for the device (";
    const Case cases[] = {
        {"tap refused", [](auto& h) { h.createTapStatus = 560947818; }, AudioCaptureError::tap(560947818),
         "Ovalis Host can\u2019t record this computer\u2019s sound."},
        {"format unreadable", [](auto& h) { h.tapFormatStatus = -1; }, AudioCaptureError::noFormat(),
         "This computer couldn\u2019t set up sound for the device."},
        {"format rate 0", [](auto& h) { h.tapStreamFormat.sampleRate = 0; }, AudioCaptureError::noFormat(), nullptr},
        {"format 24-bit packed",
         [](auto& h) {
             h.tapStreamFormat.bitsPerChannel = 24;
             h.tapStreamFormat.formatFlags = platform::audio_format_flags::isSignedInteger;
         },
         AudioCaptureError::noFormat(), nullptr},
        {"no output device", [](auto& h) { h.systemOutputDevice = std::nullopt; }, AudioCaptureError::noOutputDevice(),
         "This computer has no sound output right now."},
        {"no output uid", [](auto& h) { h.systemOutputUID = std::nullopt; }, AudioCaptureError::noOutputDevice(),
         nullptr},
        {"aggregate refused", [](auto& h) { h.createAggregateStatus = -50; }, AudioCaptureError::aggregate(-50),
         "This computer couldn\u2019t start the sound for the device (-50)."},
        {"io proc refused", [](auto& h) { h.createIOProcStatus = 1852797029; }, AudioCaptureError::start(1852797029),
         nullptr},
        {"io proc none", [](auto& h) { h.createIOProcGivesNone = true; }, AudioCaptureError::start(0), nullptr},
        {"device refuses to start", [](auto& h) { h.startStatus = -10851; }, AudioCaptureError::start(-10851),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.inject(f.hardware);
        try {
            f.streamer->start();
            ADD_FAILURE() << "started";
        } catch (const AudioCaptureError& e) {
            EXPECT_EQ(e, c.error);
            if (c.text) {
                EXPECT_STREQ(e.what(), c.text);
            }
            if (e.kind() == AudioCaptureError::Kind::start) {
                EXPECT_EQ(std::string(e.what()), startText + std::to_string(e.status()) + ").");
            }
        }
        EXPECT_TRUE(f.nothingLive());
        EXPECT_EQ(f.io(2048), 0u);
    }
    EXPECT_EQ(AudioCaptureError::aggregate(-50).description(), "aggregate(-50)");
    EXPECT_EQ(AudioCaptureError::noFormat().description(), "noFormat");
}

TEST(SystemAudioStreamerTest, StopWithoutStartDoesNothing) {
    testsupport::LogCapture log;
    {
        // The inner scope destroys the fixture before the log is read, so a line written during
        // destruction would be caught too.
        Fixture f;
        f.streamer->stop();
        f.streamer.reset();
        EXPECT_FALSE(f.hardware.lastTap());
    }
    EXPECT_TRUE(log.lines().empty());
}
