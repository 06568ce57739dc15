#include "Tests/Support/SoundServerSandbox.h"

#include "Tests/Support/ProgramOutput.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// Waits for the child to exit for up to `limit`; true when it did.
bool reaped(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace

SoundServerSandbox::SoundServerSandbox(Kind kind) : kind_(kind) {
    std::vector<const char*> programs = {"/usr/bin/pactl", "/usr/bin/paplay", "/usr/bin/parec", "/usr/bin/sox"};
    if (kind == Kind::pulseAudio) {
        programs.push_back("/usr/bin/pulseaudio");
    } else {
        for (const char* p : {"/usr/bin/pipewire", "/usr/bin/pipewire-pulse", "/usr/bin/wireplumber", "/usr/bin/dbus-daemon"})
            programs.push_back(p);
    }
    for (const char* program : programs) {
        if (!executable(program)) {
            why_ = std::string("needs ") + program;
            return;
        }
    }
    std::filesystem::create_directories(folder_ / "run" / "pulse");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    if (startDaemons() && !startServer() && why_.empty()) why_ = "the sound server did not start";
}

SoundServerSandbox::~SoundServerSandbox() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) end(*it);
    if (pulse_ > 0) end(pulse_);
    for (pid_t p : {wireplumber_, pipewire_})
        if (p > 0) end(p);
    if (bus_ > 0) {
        // Not a child of ours (it forked): gone once signal 0 finds nothing, so that it does not
        // remove its socket while the folder is being removed.
        ::kill(bus_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (::kill(bus_, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        if (::kill(bus_, 0) == 0) ::kill(bus_, SIGKILL);
    }
}

std::string SoundServerSandbox::server() const { return "unix:" + (folder_ / "run" / "pulse" / "native").string(); }

std::vector<std::string> SoundServerSandbox::environment() const {
    const std::string dir = folder_.path().string();
    return {"HOME=" + dir,
            "XDG_RUNTIME_DIR=" + dir + "/run",
            "XDG_CONFIG_HOME=" + dir + "/config",
            "XDG_STATE_HOME=" + dir + "/state",
            "XDG_DATA_HOME=" + dir + "/data",
            "PULSE_RUNTIME_PATH=" + dir + "/run/pulse",
            "PULSE_SERVER=" + server(),
            "PULSE_PROP=",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/bus",
            "PIPEWIRE_RUNTIME_DIR=" + dir + "/run",
            "DISPLAY=",
            "WAYLAND_DISPLAY="};
}

pid_t SoundServerSandbox::spawn(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    std::vector<std::string> entries = environmentWith(environment());
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

void SoundServerSandbox::end(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (!reaped(pid, 5s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

bool SoundServerSandbox::startDaemons() {
    if (kind_ == Kind::pulseAudio) return true;
    const auto socket = folder_ / "bus";
    auto bus = runProgram({"/usr/bin/dbus-daemon", "--session", "--address=unix:path=" + socket.string(), "--nopidfile",
                           "--fork", "--print-pid"},
                          environment());
    bus_ = std::atoi(bus.output.c_str());
    if (bus.exitCode != 0 || bus_ <= 0) {
        why_ = "the private D-Bus session bus did not start";
        return false;
    }
    pipewire_ = spawn({"/usr/bin/pipewire"});
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(folder_ / "run" / "pipewire-0") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    if (!std::filesystem::exists(folder_ / "run" / "pipewire-0")) {
        why_ = "pipewire did not start";
        return false;
    }
    wireplumber_ = spawn({"/usr/bin/wireplumber"});
    return true;
}

bool SoundServerSandbox::startServer() {
    std::error_code ignored;
    std::filesystem::remove(folder_ / "run" / "pulse" / "native", ignored);
    if (kind_ == Kind::pulseAudio) {
        pulse_ = spawn({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false",
                        "--disallow-exit", "--log-target=stderr",
                        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "run" / "pulse" / "native").string()});
    } else {
        pulse_ = spawn({"/usr/bin/pipewire-pulse"});
    }
    if (pulse_ <= 0 || !waitForServer()) return false;
    for (const char* sink : {"speakers", "headphones"})
        pactl({"load-module", "module-null-sink", std::string("sink_name=") + sink, "rate=48000", "channels=2"});
    pactl({"set-default-sink", "speakers"});
    // PipeWire makes the sinks a moment after it answered.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (defaultSink() == "speakers" && pactl({"list", "short", "sinks"}).find("headphones") != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
        pactl({"set-default-sink", "speakers"});
    }
    return false;
}

bool SoundServerSandbox::waitForServer() {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (runProgram({"/usr/bin/pactl", "info"}, environment()).exitCode == 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void SoundServerSandbox::killServer() {
    if (pulse_ <= 0) return;
    ::kill(pulse_, SIGKILL);
    ::waitpid(pulse_, nullptr, 0);
    pulse_ = -1;
}

std::string SoundServerSandbox::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, environment()).output;
}

nlohmann::json SoundServerSandbox::json(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"-f", "json"};
    argv.insert(argv.end(), args.begin(), args.end());
    return nlohmann::json::parse(pactl(argv), nullptr, false);
}

std::string SoundServerSandbox::defaultSink() const {
    std::string out = pactl({"get-default-sink"});
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::vector<std::string> SoundServerSandbox::sinksOf(const std::string& applicationID) const {
    std::vector<std::string> found;
    auto sinks = json({"list", "sinks"});
    auto inputs = json({"list", "sink-inputs"});
    if (!sinks.is_array() || !inputs.is_array()) return found;
    for (const auto& input : inputs) {
        const auto& props = input.value("properties", nlohmann::json::object());
        if (props.value("application.id", "") != applicationID) continue;
        std::string name;
        for (const auto& sink : sinks)
            if (sink.value("index", -1) == input.value("sink", -2)) name = sink.value("name", "");
        found.push_back(name);
    }
    return found;
}

bool SoundServerSandbox::hasModuleWith(const std::string& text) const {
    return pactl({"list", "short", "modules"}).find(text) != std::string::npos;
}

std::filesystem::path SoundServerSandbox::tone(double hz, double seconds) {
    auto file = folder_ / ("tone-" + std::to_string(int(hz)) + "-" + std::to_string(int(seconds * 1000)) + ".wav");
    if (!std::filesystem::exists(file))
        runProgram({"/usr/bin/sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", file.string(),
                    "synth", std::to_string(seconds), "sine", std::to_string(hz), "vol", "0.5"});
    return file;
}

pid_t SoundServerSandbox::play(const std::filesystem::path& file, const std::string& sink,
                               const std::string& applicationID) {
    std::vector<std::string> argv = {"/usr/bin/env", "PULSE_PROP=application.id=" + applicationID, "/usr/bin/paplay"};
    if (!sink.empty()) argv.push_back("--device=" + sink);
    argv.push_back(file.string());
    pid_t pid = spawn(argv);
    if (pid > 0) children_.push_back(pid);
    // Playing once the server has linked the stream to a sink.
    auto playing = [&] {
        auto sinks = sinksOf(applicationID);
        return !sinks.empty() && !sinks.front().empty();
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (pid > 0 && !playing() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return pid;
}

void SoundServerSandbox::stop(pid_t player) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (*it != player) continue;
        children_.erase(it);
        end(player);
        return;
    }
}

std::vector<float> SoundServerSandbox::record(const std::string& source, std::chrono::milliseconds duration) {
    const auto file = folder_ / "recording.raw";
    pid_t pid = spawn({"/usr/bin/parec", "--device=" + source, "--raw", "--format=float32le", "--rate=48000",
                       "--channels=2", "--latency-msec=10"},
                      file);
    // An idle sink's monitor gives its first sound about two seconds late.
    const auto wanted = std::uintmax_t(duration.count()) * 48 * 2 * sizeof(float);
    const auto until = std::chrono::steady_clock::now() + duration + 10s;
    auto recorded = [&] {
        std::error_code missing;
        auto size = std::filesystem::file_size(file, missing);
        return missing ? 0 : size;
    };
    while (std::chrono::steady_clock::now() < until && recorded() < wanted &&
           ::waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(20ms);
    if (pid > 0) end(pid);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace testsupport
