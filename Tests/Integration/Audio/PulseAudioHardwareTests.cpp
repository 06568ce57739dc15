// The desktop's sound through the libpulse backend, on a real PulseAudio and (where installed) a
// real PipeWire with pipewire-pulse: the host's streamer taps it, the speakers fall silent, the
// device's Opus decodes back to the tones, and the desktop gets its sound back however the tap
// ends (stopped, the host killed, the server restarted).
#include "Host/Audio/SystemAudioStreamer.h"
#include "Platform/Pulse/PulseAudioHardware.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/SoundServerSandbox.h"
#include "Tests/Support/ToneAnalysis.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <csignal>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::SoundServerSandbox;
using Kind = SoundServerSandbox::Kind;

constexpr double kHalfScalePower = 0.0625; // a sine at half scale, as tonePower measures it
constexpr double kOneDecibel = 1.2589;     // as a power ratio

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The device's side: every packet the streamer hands out, decoded on request.
class Device {
public:
    explicit Device(host::SystemAudioStreamer& streamer) {
        streamer.onPacket = [this](lynt::AudioPacket p) {
            std::lock_guard guard(lock_);
            packets_.push_back(std::move(p));
        };
    }
    std::size_t count() const {
        std::lock_guard guard(lock_);
        return packets_.size();
    }
    // Channel `channel` of the last `last` packets, decoded.
    std::vector<float> decoded(std::size_t last, int channel = 0) const {
        std::lock_guard guard(lock_);
        int error = 0;
        OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
        std::vector<float> out, pcm(960 * 2);
        const std::size_t first = packets_.size() > last ? packets_.size() - last : 0;
        for (std::size_t i = 0; i < packets_.size(); ++i) {
            int n = opus_decode_float(decoder, packets_[i].data.data(), opus_int32(packets_[i].data.size()), pcm.data(),
                                      960, 0);
            if (i < first) continue;
            for (int s = 0; s < n; ++s) out.push_back(pcm[std::size_t(2 * s + channel)]);
        }
        opus_decoder_destroy(decoder);
        return out;
    }

private:
    mutable std::mutex lock_;
    std::vector<lynt::AudioPacket> packets_;
};

std::vector<float> channel(const std::vector<float>& interleaved, int c) {
    std::vector<float> out;
    for (std::size_t i = std::size_t(c); i < interleaved.size(); i += 2) out.push_back(interleaved[i]);
    return out;
}

// The tone carries the sine at the half scale it was played at, within 1 dB, and nothing beside it.
void expectTone(const std::vector<float>& samples, double hz, const std::string& where) {
    ASSERT_GE(samples.size(), 24'000u) << where << ": too little sound";
    const double power = testsupport::steadyTonePower(samples, hz);
    EXPECT_GT(power, kHalfScalePower / kOneDecibel) << where;
    EXPECT_LT(power, kHalfScalePower * kOneDecibel) << where;
    EXPECT_LT(testsupport::steadyTonePower(samples, hz * 1.3), power / 1000) << where;
}

std::vector<std::string> on(const char* sink) { return {sink}; }

class PulseAudioHardwareTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        sound_ = std::make_unique<SoundServerSandbox>(GetParam());
        if (!sound_->available()) GTEST_SKIP() << sound_->why();
    }
    SoundServerSandbox& sound() { return *sound_; }
    // PipeWire applies moves and a new default a moment after it answered them.
    std::vector<std::string> settledSinks(const std::string& applicationID, const std::string& sink) {
        std::vector<std::string> now;
        waitFor([&] { return (now = sound().sinksOf(applicationID)) == on(sink.c_str()); }, 5s);
        return now;
    }
    std::string settledDefault(const std::string& sink) {
        std::string now;
        waitFor([&] { return (now = sound().defaultSink()) == sink; }, 5s);
        return now;
    }
    platform::Runtime& runtime() {
        if (!runtime_) runtime_ = platform::Runtime::makeSystem(2);
        return *runtime_;
    }

    std::unique_ptr<SoundServerSandbox> sound_;
    std::unique_ptr<platform::Runtime> runtime_;
};

TEST_P(PulseAudioHardwareTest, TheDesktopsSoundGoesToTheDeviceAndBackToTheSpeakers) {
    sound().play(sound().tone(1000, 60), "", "org.ovalis.test.player");
    platform::PulseAudioHardware hardware(sound().server());
    ASSERT_TRUE(hardware.connected());
    auto streamer = host::SystemAudioStreamer::make(runtime(), hardware);
    Device device(*streamer);
    streamer->start();

    EXPECT_EQ(settledSinks("org.ovalis.test.player", "ovalis_tap"), on("ovalis_tap"));
    EXPECT_EQ(settledDefault("ovalis_tap"), "ovalis_tap");
    platform::AudioObjectID output = 0;
    std::string uid;
    EXPECT_EQ(hardware.defaultSystemOutputDevice(output), 0);
    EXPECT_EQ(hardware.deviceUID(output, uid), 0);
    EXPECT_EQ(uid, "speakers") << "the system output is the speakers, not the tap";
    const auto speakersWhileTapped = sound().record("speakers.monitor", 1s);
    ASSERT_TRUE(waitFor([&] { return device.count() >= 100; })) << device.count() << " packets";
    streamer->stop();
    expectTone(device.decoded(50, 0), 1000, "the device, left");
    expectTone(device.decoded(50, 1), 1000, "the device, right");
    EXPECT_GE(speakersWhileTapped.size(), 48'000u);
    EXPECT_LT(testsupport::rms(speakersWhileTapped), 1e-4) << "the speakers play while tapped";

    EXPECT_EQ(settledSinks("org.ovalis.test.player", "speakers"), on("speakers"));
    EXPECT_EQ(settledDefault("speakers"), "speakers");
    EXPECT_FALSE(sound().hasModuleWith("ovalis_tap"));
    expectTone(channel(sound().record("speakers.monitor", 2s), 0), 1000, "the speakers after the tap");
}

TEST_P(PulseAudioHardwareTest, StreamsStartedDuringTheTapAreCapturedAndGoBackWhereTheyWereSent) {
    platform::PulseAudioHardware hardware(sound().server());
    auto streamer = host::SystemAudioStreamer::make(runtime(), hardware);
    Device device(*streamer);
    streamer->start();
    // One follows the default; the other names its sink, as a stream the server restores would.
    sound().play(sound().tone(1000, 60), "", "org.ovalis.test.default");
    sound().play(sound().tone(440, 60), "headphones", "org.ovalis.test.headphones");
    EXPECT_EQ(settledSinks("org.ovalis.test.headphones", "ovalis_tap"), on("ovalis_tap"));
    EXPECT_EQ(settledSinks("org.ovalis.test.default", "ovalis_tap"), on("ovalis_tap"));
    const std::size_t before = device.count();
    ASSERT_TRUE(waitFor([&] { return device.count() >= before + 100; })) << device.count() << " packets";
    streamer->stop();
    const auto left = device.decoded(50);
    for (double hz : {1000.0, 440.0}) {
        const double power = testsupport::steadyTonePower(left, hz);
        EXPECT_GT(power, kHalfScalePower / kOneDecibel) << hz;
        EXPECT_LT(power, kHalfScalePower * kOneDecibel) << hz;
    }
    EXPECT_EQ(settledSinks("org.ovalis.test.default", "speakers"), on("speakers"));
    EXPECT_EQ(settledSinks("org.ovalis.test.headphones", "headphones"), on("headphones"));
    EXPECT_EQ(settledDefault("speakers"), "speakers");
}

TEST_P(PulseAudioHardwareTest, ExcludedProcessesKeepTheirSinkAndOneTapAtATime) {
    sound().play(sound().tone(1000, 60), "", "org.ovalis.test.kept");
    sound().play(sound().tone(440, 60), "headphones", "org.ovalis.test.tapped");
    platform::PulseAudioHardware hardware(sound().server());
    std::vector<platform::AudioObjectID> processes;
    ASSERT_EQ(hardware.processObjectList(processes), 0);
    std::map<std::string, platform::AudioObjectID> byBundle;
    for (auto process : processes) {
        std::string bundleID;
        ASSERT_EQ(hardware.processBundleID(process, bundleID), 0);
        byBundle[bundleID] = process;
    }
    ASSERT_TRUE(byBundle.count("org.ovalis.test.kept") && byBundle.count("org.ovalis.test.tapped"));

    platform::TapDescription description;
    description.processes = {byBundle["org.ovalis.test.kept"]};
    description.muteBehavior = platform::TapMuteBehavior::mutedWhenTapped;
    platform::AudioObjectID tap = 0;
    ASSERT_EQ(hardware.createProcessTap(description, tap), 0);
    EXPECT_EQ(settledSinks("org.ovalis.test.kept", "speakers"), on("speakers"));
    EXPECT_EQ(settledSinks("org.ovalis.test.tapped", "ovalis_tap"), on("ovalis_tap"));
    platform::AudioObjectID second = 0;
    EXPECT_EQ(hardware.createProcessTap(description, second), platform::audio_hardware_status::illegalOperation);

    EXPECT_EQ(hardware.destroyProcessTap(tap), 0);
    EXPECT_EQ(settledSinks("org.ovalis.test.tapped", "headphones"), on("headphones"));
    EXPECT_EQ(hardware.destroyProcessTap(tap), platform::audio_hardware_status::badObject);
    description.muteBehavior = platform::TapMuteBehavior::unmuted;
    EXPECT_EQ(hardware.createProcessTap(description, tap), platform::audio_hardware_status::illegalOperation)
        << "a tap the speakers would still play is not possible";
    EXPECT_FALSE(sound().hasModuleWith("ovalis_tap"));
}

TEST_P(PulseAudioHardwareTest, AHostKilledWhileTappedLeavesTheSoundWhereItWasOnItsNextStart) {
    sound().play(sound().tone(1000, 60), "", "org.ovalis.test.speakers");
    sound().play(sound().tone(440, 60), "headphones", "org.ovalis.test.headphones");
    // The host, as a process of its own, is killed once it has tapped.
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = std::string(OVALIS_TEST_PROGRAMS_DIR) + "/SoundTapHolder";
    const std::string server = sound().server();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(server.c_str()), nullptr};
    pid_t host = 0;
    const int spawned = ::posix_spawn(&host, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0) << program;
    std::string said;
    pollfd wait{out[0], POLLIN, 0};
    char buffer[64];
    while (said.find('\n') == std::string::npos && ::poll(&wait, 1, 15000) == 1) {
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, std::size_t(n));
    }
    ::close(out[0]);
    // Killed once the server has moved the streams: on a busy machine that can come after the
    // tap's own bounded wait for it.
    const auto expectTapped = [&] {
        EXPECT_EQ(settledSinks("org.ovalis.test.speakers", "ovalis_tap"), on("ovalis_tap"));
        EXPECT_EQ(settledSinks("org.ovalis.test.headphones", "ovalis_tap"), on("ovalis_tap"));
        EXPECT_EQ(settledDefault("ovalis_tap"), "ovalis_tap");
    };
    const bool tapped = said == "tapped\n";
    if (tapped) expectTapped();
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    ASSERT_TRUE(tapped) << said;
    expectTapped();

    platform::PulseAudioHardware restarted(sound().server());
    ASSERT_TRUE(restarted.connected());
    EXPECT_EQ(settledSinks("org.ovalis.test.speakers", "speakers"), on("speakers"));
    EXPECT_EQ(settledSinks("org.ovalis.test.headphones", "headphones"), on("headphones"));
    EXPECT_EQ(settledDefault("speakers"), "speakers");
    EXPECT_FALSE(sound().hasModuleWith("ovalis_tap"));
}

TEST_P(PulseAudioHardwareTest, TheServerRestartingMidSessionGivesTheErrorPathAndTheNextStartHearsAgain) {
    platform::PulseAudioHardware hardware(sound().server());
    auto streamer = host::SystemAudioStreamer::make(runtime(), hardware);
    Device device(*streamer);
    sound().play(sound().tone(1000, 60), "", "org.ovalis.test.player");
    streamer->start();
    ASSERT_TRUE(waitFor([&] { return device.count() >= 10; }));

    sound().killServer();
    const auto stopped = std::chrono::steady_clock::now();
    streamer->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s) << "stopping hung on the dead server";
    try {
        streamer->start();
        ADD_FAILURE() << "started without a sound server";
    } catch (const host::AudioCaptureError& error) {
        EXPECT_EQ(error.kind(), host::AudioCaptureError::Kind::tap) << error.description();
    }

    ASSERT_TRUE(sound().startServer());
    sound().play(sound().tone(1000, 60), "", "org.ovalis.test.player");
    streamer->start();
    const std::size_t before = device.count();
    ASSERT_TRUE(waitFor([&] { return device.count() >= before + 100; })) << device.count() << " packets";
    streamer->stop();
    expectTone(device.decoded(50), 1000, "the device after the restart");
    EXPECT_EQ(settledSinks("org.ovalis.test.player", "speakers"), on("speakers"));
    EXPECT_EQ(settledDefault("speakers"), "speakers");
}

INSTANTIATE_TEST_SUITE_P(SoundServers, PulseAudioHardwareTest, ::testing::Values(Kind::pulseAudio, Kind::pipeWire),
                         [](const auto& info) { return info.param == Kind::pulseAudio ? "PulseAudio" : "PipeWire"; });

} // namespace
