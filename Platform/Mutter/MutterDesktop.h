#pragma once

#include "Platform/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace platform {

class DBusConnection;
class GnomeSessionPower;
class GrantedPrivacyAccess;
class MutterCaptureService;
class MutterDisplays;
class MutterEvents;
class MutterPasteboard;
class MutterStreamRegistry;
class MutterVirtualDisplays;
class Runtime;
class UnavailableWindowServices;

// Every backend of a GNOME Wayland session, over mutter's own D-Bus interfaces (DisplayConfig,
// ScreenCast, RemoteDesktop) and PipeWire, for the life of this object; the capture service is
// installed as the process's. Screen-cast and remote-desktop sessions exist only while a stream
// (a capture, or a virtual display) runs; input and the clipboard go through them.
class MutterDesktop {
public:
    static constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";

    // Whether mutter's screen-cast interface answers on the session bus.
    static bool available();
    // Nothing, with the reason, when the session bus or mutter cannot be reached.
    static std::unique_ptr<MutterDesktop> open(Runtime& runtime, std::string& error);
    ~MutterDesktop();
    MutterDesktop(const MutterDesktop&) = delete;
    MutterDesktop& operator=(const MutterDesktop&) = delete;

    // The interfaces this desktop serves; the caller adds the network and the system services.
    Desktop platform();

private:
    MutterDesktop(Runtime& runtime, std::shared_ptr<DBusConnection> bus);

    Runtime& runtime_;
    std::shared_ptr<DBusConnection> bus_;
    std::unique_ptr<MutterStreamRegistry> streams_;
    std::unique_ptr<MutterDisplays> displays_;
    std::unique_ptr<MutterVirtualDisplays> virtualDisplays_;
    std::unique_ptr<MutterCaptureService> capture_;
    std::unique_ptr<MutterPasteboard> pasteboard_;
    std::unique_ptr<MutterEvents> events_;
    std::unique_ptr<UnavailableWindowServices> windows_;
    std::unique_ptr<GrantedPrivacyAccess> privacy_;
    std::unique_ptr<GnomeSessionPower> power_;
};

} // namespace platform
