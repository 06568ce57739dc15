#pragma once

// A private sound server for tests: PulseAudio, or PipeWire with pipewire-pulse and wireplumber
// (and a D-Bus session bus of their own), in a temporary runtime folder, with two null sinks,
// "speakers" (the default) and "headphones". Clients reach it through server(); programs the
// sandbox runs (pactl, paplay, parec) get its environment. Every process is stopped by its pid.
// Check `available()` and skip with `why()` otherwise.
//
//   testsupport::SoundServerSandbox sound(testsupport::SoundServerSandbox::Kind::pulseAudio);
//   if (!sound.available()) GTEST_SKIP() << sound.why();
//   pid_t player = sound.play(sound.tone(1000, 20), "speakers", "org.example.Player");
//   auto samples = sound.record("speakers.monitor", std::chrono::seconds(3));

#include "Tests/Support/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class SoundServerSandbox {
public:
    enum class Kind { pulseAudio, pipeWire };

    explicit SoundServerSandbox(Kind kind);
    ~SoundServerSandbox();
    SoundServerSandbox(const SoundServerSandbox&) = delete;
    SoundServerSandbox& operator=(const SoundServerSandbox&) = delete;

    bool available() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    Kind kind() const { return kind_; }
    // The libpulse server string of the sandbox ("unix:…/pulse/native").
    std::string server() const;

    // The pulse server goes as a crash would take it (SIGKILL), with everything it held.
    void killServer();
    // Starts it again with the two sinks; false when it did not come up.
    bool startServer();

    // pactl's standard output (-1 exit code when it failed); json() parses `pactl -f json`.
    std::string pactl(const std::vector<std::string>& args) const;
    nlohmann::json json(const std::vector<std::string>& args) const;
    std::string defaultSink() const;
    // The sink (by name) each stream of the application plays on now; empty when none plays.
    std::vector<std::string> sinksOf(const std::string& applicationID) const;
    bool hasModuleWith(const std::string& text) const;

    // A 48 kHz stereo float WAV file of a sine at half scale, made once by sox.
    std::filesystem::path tone(double hz, double seconds);
    // paplay of the file, on the sink (empty: the default), as the application ID; its pid.
    pid_t play(const std::filesystem::path& file, const std::string& sink, const std::string& applicationID);
    void stop(pid_t player);
    // Records `duration` of the source's sound as 48 kHz float stereo, interleaved (less when the
    // source gives nothing for ten seconds more).
    std::vector<float> record(const std::string& source, std::chrono::milliseconds duration);

private:
    std::vector<std::string> environment() const;
    pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null");
    void end(pid_t pid);
    bool startDaemons();
    bool waitForServer();

    Kind kind_;
    TemporaryFolder folder_;
    std::string why_;
    pid_t bus_ = -1;
    pid_t pipewire_ = -1;
    pid_t wireplumber_ = -1;
    pid_t pulse_ = -1;
    std::vector<pid_t> children_;
};

} // namespace testsupport
