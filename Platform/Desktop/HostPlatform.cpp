#include "Platform/Desktop/HostPlatform.h"

#include "Platform/Foundation/XdgDirectories.h"
#include "Platform/Mutter/MutterDesktop.h"
#include "Platform/Pulse/PulseAudioHardware.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimMedia.h"
#include "Platform/X11/PrivateDesktop.h"
#include "Platform/X11/X11Desktop.h"

#include <cstdlib>

namespace platform {

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

HostPlatform::HostPlatform(Runtime& runtime, const HostPlatformOptions& options) {
    if (options.simulated) {
        startSimulated(runtime);
        return;
    }
    // Inside a Wayland session the X server shows and takes input for X clients only.
    if (!options.ownDesktop && variable("XDG_SESSION_TYPE") == "wayland") {
        if (!MutterDesktop::available())
            throw HostPlatformError("host: only GNOME is supported on Wayland; log in to GNOME or an X11 session, or "
                                    "start the host with --own-desktop to serve a private X desktop");
        std::string error;
        mutter_ = MutterDesktop::open(runtime, error);
        if (!mutter_) throw HostPlatformError("host: " + error);
        description_ = "the GNOME Wayland desktop";
        startSound();
        return;
    }
    startX11(runtime, options);
    startSound();
}

HostPlatform::~HostPlatform() {
    if (sound_) installAudioHardware(nullptr);
    sound_.reset();
    simMedia_.reset();
    simDesktop_.reset();
    mutter_.reset();
    x11_.reset();
    privateDesktop_.reset();
}

void HostPlatform::startSimulated(Runtime& runtime) {
    simDesktop_ = std::make_unique<SimDesktop>(runtime);
    simMedia_ = std::make_unique<SimMedia>(*simDesktop_, runtime);
    description_ = "the simulated computer";
}

void HostPlatform::startSound() {
    // Connecting also puts back the sound of a host that died while it held the desktop's sound.
    sound_ = std::make_unique<PulseAudioHardware>();
    installAudioHardware(sound_.get());
}

void HostPlatform::startX11(Runtime& runtime, const HostPlatformOptions& options) {
    std::string display = variable("DISPLAY");
    if (options.ownDesktop || display.empty()) {
        PrivateDesktop::Options start;
        start.width = options.desktopWidth;
        start.height = options.desktopHeight;
        start.folder = xdg::stateHome() / "OvalisHost" / "desktop";
        std::string error;
        privateDesktop_ = PrivateDesktop::start(start, error);
        if (!privateDesktop_) throw HostPlatformError("host: cannot start a private X desktop: " + error);
        display = privateDesktop_->display();
        description_ = "a private X desktop " + display + " (" + std::to_string(options.desktopWidth) + "x" +
                       std::to_string(options.desktopHeight) + ")";
    } else {
        description_ = "the X11 desktop " + display;
    }
    std::string error;
    x11_ = X11Desktop::open(runtime, display, error);
    if (!x11_) throw HostPlatformError("host: " + error);
}

void HostPlatform::applicationWillTerminate() {
    if (simDesktop_) simDesktop_->postWillTerminate();
    else if (x11_) x11_->postWillTerminate();
}

Desktop HostPlatform::platform() {
    Desktop p = simDesktop_ ? simDesktop_->platform() : mutter_ ? mutter_->platform() : x11_->platform();
    p.network = &network_;
    if (p.system == nullptr || simDesktop_) p.system = &system_;
    return p;
}

} // namespace platform
