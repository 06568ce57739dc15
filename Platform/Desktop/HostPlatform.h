#pragma once

#include "Platform/Desktop/HostPlatformOptions.h"
#include "Platform/Linux/LinuxNetworkInterfaces.h"
#include "Platform/Linux/LinuxSystemServices.h"
#include "Platform/Desktop/Desktop.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

class MutterDesktop;
class PrivateDesktop;
class PulseAudioHardware;
class Runtime;
class SimDesktop;
class SimMedia;
class X11Desktop;

// Why no backend fits this run (e.g. a desktop the host cannot serve yet), in one line.
class HostPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The backends the host runs on, chosen in this one place: GNOME's mutter in a Wayland session
// where its screen-cast interface is on the session bus (no other Wayland desktop is served); the
// X11 desktop named by DISPLAY outside a Wayland session; a private X desktop of the host's own
// where there is no desktop (or when asked for); the simulated computer only when asked for,
// never as a fallback. The machine's real network interfaces and commands in every case, and the
// desktop's sound server wherever a real desktop is served. Tests build their own.
class HostPlatform {
public:
    // Throws HostPlatformError when no backend fits.
    HostPlatform(Runtime& runtime, const HostPlatformOptions& options = {});
    ~HostPlatform();
    HostPlatform(const HostPlatform&) = delete;
    HostPlatform& operator=(const HostPlatform&) = delete;

    Desktop platform();
    // The application is about to quit: the workspace's will-terminate observers are posted to
    // the main queue (the caller runs it once more).
    void applicationWillTerminate();
    // What the host serves, for the log: e.g. "the X11 desktop :0".
    const std::string& description() const { return description_; }
    // The simulated computer, when that is what runs.
    SimDesktop* simulatedDesktop() { return simDesktop_.get(); }

private:
    void startSimulated(Runtime& runtime);
    void startX11(Runtime& runtime, const HostPlatformOptions& options);
    void startSound();

    std::string description_;
    // Declared before what runs on it, so it stops last.
    std::unique_ptr<PrivateDesktop> privateDesktop_;
    std::unique_ptr<X11Desktop> x11_;
    std::unique_ptr<MutterDesktop> mutter_;
    // The desktop's sound server (PulseAudio or pipewire-pulse), installed as the process's.
    std::unique_ptr<PulseAudioHardware> sound_;
    std::unique_ptr<SimDesktop> simDesktop_;
    // Capture and sound hardware of the simulated computer, installed for the life of the platform.
    std::unique_ptr<SimMedia> simMedia_;
    LinuxNetworkInterfaces network_;
    LinuxSystemServices system_;
};

} // namespace platform
