#pragma once

#include "Platform/Linux/ChildProcess.h"
#include "Platform/Linux/DBusConnection.h"
#include "Tests/Support/PrivateSessionBus.h"
#include "Tests/Support/ScopedVariable.h"
#include "Tests/Support/TemporaryFolder.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A headless GNOME Wayland desktop for one test: a private session bus, PipeWire with
// wireplumber, and `mutter --headless` with one virtual monitor, in the test's own 0700 folder
// (XDG_RUNTIME_DIR) and stopped by process id at the end. While it lives, this process's
// DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR and WAYLAND_DISPLAY point at it.
//
//   auto gnome = MutterSandbox::start();
//   if (!gnome->ready()) GTEST_SKIP() << gnome->whyNot();
class MutterSandbox {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
    };

    static std::unique_ptr<MutterSandbox> start(const Options& options);
    static std::unique_ptr<MutterSandbox> start() { return start(Options{}); }
    ~MutterSandbox();

    bool ready() const { return whyNot_.empty(); }
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& folder() const { return folder_.path(); }
    const std::string& busAddress() const { return bus_->address(); }
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    // A connection of the test's own to the sandbox's bus.
    const std::shared_ptr<platform::DBusConnection>& bus() const { return connection_; }

    // Starts a Wayland client (found on PATH) on this desktop, its output in `output` (a file in
    // the folder); nothing when it cannot be started.
    std::unique_ptr<platform::ChildProcess> launch(const std::vector<std::string>& arguments,
                                                   const std::string& output = "") const;
    // The variables every component and client of this desktop gets.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment() const;

private:
    MutterSandbox() = default;
    bool startComponents(const Options& options);
    std::unique_ptr<platform::ChildProcess> spawn(const std::string& program, std::vector<std::string> arguments,
                                                  const std::string& log);

    TemporaryFolder folder_;
    std::string whyNot_;
    std::string waylandDisplay_ = "ovalis-wayland-0";
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<ScopedVariable> busVariable_;
    std::unique_ptr<ScopedVariable> runtimeVariable_;
    std::unique_ptr<ScopedVariable> pipewireVariable_;
    std::unique_ptr<ScopedVariable> waylandVariable_;
    std::unique_ptr<platform::ChildProcess> pipewire_;
    std::unique_ptr<platform::ChildProcess> wireplumber_;
    std::unique_ptr<platform::ChildProcess> mutter_;
    std::shared_ptr<platform::DBusConnection> connection_;
};

} // namespace testsupport
