#pragma once

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/Displays.h"
#include "Platform/Desktop/Events.h"
#include "Platform/Desktop/NetworkInterfaceSource.h"
#include "Platform/Desktop/Overlays.h"
#include "Platform/Desktop/Pasteboard.h"
#include "Platform/Desktop/Power.h"
#include "Platform/Desktop/PrivacyAccess.h"
#include "Platform/Desktop/SystemServices.h"
#include "Platform/Desktop/VirtualDisplays.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Desktop/Workspace.h"

#include <memory>

namespace platform {

class Clock;
class Queue;

// The backends of one run, chosen in one place: the simulated computer fills every member; a test may
// fill only what it uses. The pointers are not owned.
struct Desktop {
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
    // The queue the frameworks deliver notifications, monitors and timers on, and the computer's
    // uptime clock.
    std::shared_ptr<Queue> mainQueue;
    const Clock* clock = nullptr;
};

// The platform of the process, as the frameworks' shared objects are. Installed once at start
// (or by a test) before any other thread uses it.
Desktop& desktop();
void installDesktop(const Desktop& platform);

// Installs a platform for a scope and puts the previous one back.
class ScopedDesktop {
public:
    explicit ScopedDesktop(const Desktop& platform) : previous_(desktop()) { installDesktop(platform); }
    ~ScopedDesktop() { installDesktop(previous_); }
    ScopedDesktop(const ScopedDesktop&) = delete;
    ScopedDesktop& operator=(const ScopedDesktop&) = delete;

private:
    Desktop previous_;
};

} // namespace platform
