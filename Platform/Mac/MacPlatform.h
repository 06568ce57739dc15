#pragma once

#include "Platform/Mac/Accessibility.h"
#include "Platform/Mac/Displays.h"
#include "Platform/Mac/Events.h"
#include "Platform/Mac/NetworkInterfaceSource.h"
#include "Platform/Mac/Overlays.h"
#include "Platform/Mac/Pasteboard.h"
#include "Platform/Mac/Power.h"
#include "Platform/Mac/PrivacyAccess.h"
#include "Platform/Mac/SystemServices.h"
#include "Platform/Mac/VirtualDisplays.h"
#include "Platform/Mac/WindowList.h"
#include "Platform/Mac/Workspace.h"

#include <memory>

namespace platform {

class Clock;
class Queue;

// The backends of one run, chosen in one place: the simulated Mac fills every member; a test may
// fill only what it uses. The pointers are not owned.
struct MacPlatform {
    DisplayServices* displays = nullptr;
    VirtualDisplayService* virtualDisplays = nullptr;
    WindowList* windowList = nullptr;
    Accessibility* accessibility = nullptr;
    Workspace* workspace = nullptr;
    EventSystem* events = nullptr;
    Pasteboard* pasteboard = nullptr;
    PowerManagement* power = nullptr;
    SystemServices* system = nullptr;
    PrivacyAccess* privacy = nullptr;
    NetworkInterfaceSource* network = nullptr;
    Overlays* overlays = nullptr;
    // The queue the frameworks deliver notifications, monitors and timers on, and the Mac's
    // uptime clock.
    std::shared_ptr<Queue> mainQueue;
    const Clock* clock = nullptr;
};

// The platform of the process, as the frameworks' shared objects are. Installed once at start
// (or by a test) before any other thread uses it.
MacPlatform& mac();
void installMac(const MacPlatform& platform);

// Installs a platform for a scope and puts the previous one back.
class ScopedMacPlatform {
public:
    explicit ScopedMacPlatform(const MacPlatform& platform) : previous_(mac()) { installMac(platform); }
    ~ScopedMacPlatform() { installMac(previous_); }
    ScopedMacPlatform(const ScopedMacPlatform&) = delete;
    ScopedMacPlatform& operator=(const ScopedMacPlatform&) = delete;

private:
    MacPlatform previous_;
};

} // namespace platform
