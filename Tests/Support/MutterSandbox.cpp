#include "Tests/Support/MutterSandbox.h"

#include "Tests/Support/Eventually.h"

#include <chrono>

namespace testsupport {

std::unique_ptr<MutterSandbox> MutterSandbox::start(const Options& options) {
    std::unique_ptr<MutterSandbox> sandbox(new MutterSandbox());
    if (!sandbox->startComponents(options) && sandbox->whyNot_.empty()) sandbox->whyNot_ = "the desktop did not start";
    return sandbox;
}

std::vector<std::pair<std::string, std::optional<std::string>>> MutterSandbox::environment() const {
    const std::string folder = folder_.path().string();
    return {{"XDG_RUNTIME_DIR", folder},
            {"PIPEWIRE_RUNTIME_DIR", folder},
            {"HOME", folder},
            {"XDG_CONFIG_HOME", folder + "/config"},
            {"XDG_DATA_HOME", folder + "/data"},
            {"XDG_CACHE_HOME", folder + "/cache"},
            {"XDG_STATE_HOME", folder + "/state"},
            {"GSETTINGS_BACKEND", "memory"},
            {"DBUS_SESSION_BUS_ADDRESS", bus_ ? bus_->address() : std::string()},
            {"WAYLAND_DISPLAY", waylandDisplay_},
            {"DISPLAY", std::nullopt},
            {"XDG_SESSION_TYPE", "wayland"}};
}

std::unique_ptr<platform::ChildProcess> MutterSandbox::spawn(const std::string& name, std::vector<std::string> arguments,
                                                             const std::string& log) {
    const std::string program = platform::ChildProcess::findProgram(name);
    if (program.empty()) {
        whyNot_ = name + " is not installed";
        return nullptr;
    }
    platform::ChildProcess::Options options;
    options.arguments = {program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = environment();
    options.output = folder_.path() / log;
    std::string error;
    auto child = platform::ChildProcess::spawn(options, error);
    if (!child) whyNot_ = name + " did not start: " + error;
    return child;
}

bool MutterSandbox::startComponents(const Options& options) {
    bus_ = std::make_unique<PrivateSessionBus>(folder_.path());
    if (!bus_->ready()) {
        whyNot_ = bus_->whyNot();
        return false;
    }
    const std::string folder = folder_.path().string();
    busVariable_ = std::make_unique<ScopedVariable>("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str());
    runtimeVariable_ = std::make_unique<ScopedVariable>("XDG_RUNTIME_DIR", folder.c_str());
    pipewireVariable_ = std::make_unique<ScopedVariable>("PIPEWIRE_RUNTIME_DIR", folder.c_str());
    waylandVariable_ = std::make_unique<ScopedVariable>("WAYLAND_DISPLAY", waylandDisplay_.c_str());

    pipewire_ = spawn("pipewire", {}, "pipewire.log");
    if (!pipewire_) return false;
    if (!eventually([&] { return std::filesystem::exists(folder_.path() / "pipewire-0"); }, std::chrono::seconds(10))) {
        whyNot_ = "pipewire did not start (see pipewire.log)";
        return false;
    }
    wireplumber_ = spawn("wireplumber", {}, "wireplumber.log");
    if (!wireplumber_) return false;

    mutter_ = spawn("mutter",
                    {"--headless", "--virtual-monitor", std::to_string(options.width) + "x" + std::to_string(options.height),
                     "--wayland", "--no-x11", "--wayland-display=" + waylandDisplay_},
                    "mutter.log");
    if (!mutter_) return false;
    std::string error;
    connection_ = platform::DBusConnection::open(bus_->address(), &error);
    if (!connection_) {
        whyNot_ = error;
        return false;
    }
    const bool up = eventually(
        [&] {
            return !mutter_->running() || (connection_->nameHasOwner("org.gnome.Mutter.ScreenCast") &&
                                           connection_->nameHasOwner("org.gnome.Mutter.RemoteDesktop") &&
                                           connection_->nameHasOwner("org.gnome.Mutter.DisplayConfig") &&
                                           std::filesystem::exists(folder_.path() / waylandDisplay_));
        },
        std::chrono::seconds(20));
    if (!up || !mutter_->running()) {
        whyNot_ = "mutter --headless did not start (see mutter.log)";
        return false;
    }
    return true;
}

std::unique_ptr<platform::ChildProcess> MutterSandbox::launch(const std::vector<std::string>& arguments,
                                                              const std::string& output) const {
    if (arguments.empty()) return nullptr;
    const std::string program = platform::ChildProcess::findProgram(arguments.front());
    if (program.empty()) return nullptr;
    platform::ChildProcess::Options options;
    options.arguments = arguments;
    options.arguments.front() = program;
    options.environment = environment();
    if (!output.empty()) options.output = folder_.path() / output;
    std::string error;
    return platform::ChildProcess::spawn(options, error);
}

MutterSandbox::~MutterSandbox() {
    connection_.reset();
    if (mutter_) mutter_->stop();
    if (wireplumber_) wireplumber_->stop();
    if (pipewire_) pipewire_->stop();
    bus_.reset();
}

} // namespace testsupport
