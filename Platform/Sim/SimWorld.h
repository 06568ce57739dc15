#pragma once

#include "Platform/Desktop/Desktop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The state of the simulated computer, shared by every simulated service. Everything is guarded by
// `mutex`; callbacks into the host (observers, monitors, termination handlers) are never called
// under it but posted to the main queue.
struct SimWorld {
    struct Mode {
        DisplayMode mode;
        // A low-resolution mode with the same point size as a HiDPI one: listed only on request.
        bool duplicateLowResolution = false;
    };

    struct Display {
        DisplayID id = 0;
        std::string name;
        Point origin;
        std::vector<Mode> modes;
        DisplayMode current;
        bool active = true;
        bool hasScreen = true;
        DisplayID mirrorOf = 0;
        std::uint32_t vendor = 0x610;
        std::uint32_t model = 0xA050;
        bool isVirtual = false;
        // Mode switching: refusals left (negative: always), the error they give, and a delay
        // after which an accepted switch takes effect.
        int refuseModeSwitches = 0;
        CGError modeSwitchError = CGError::cannotComplete;
        double modeSwitchDelay = 0;
        std::optional<DisplayMode> pendingMode;
        double pendingModeAt = 0;

        Rect bounds() const { return {origin, {double(current.width), double(current.height)}}; }
    };

    struct App {
        Pid pid = 0;
        std::optional<std::string> bundleID;
        std::optional<std::string> name;
        ActivationPolicy policy = ActivationPolicy::regular;
        bool hidden = false;
        bool terminated = false;
        std::optional<IconImage> icon;
        std::vector<std::uint64_t> windows; // the application's order
        std::optional<std::uint64_t> focusedWindow;
        std::optional<std::uint64_t> mainWindow;
        // Accessibility behaviour: seconds each request takes, and whether it answers at all.
        double responseDelay = 0;
        bool answers = true;
        bool refusesFrontmost = false;
    };

    struct Window {
        std::uint64_t id = 0;
        Pid pid = 0;
        Rect frame;
        std::string title;
        std::string subrole = "AXStandardWindow";
        bool minimized = false;
        bool fullScreen = false;
        bool closed = false;
        std::optional<Rect> frameBeforeFullScreen;
        // The application keeps at least this size, whatever it is asked.
        std::optional<Size> minimumSize;
        // Writes of "AXFullScreen" fail with this error.
        std::optional<AXError> fullScreenWriteError;
        std::uint32_t colour = 0x808080;
        std::int32_t layer = 0;
    };

    struct AXWrite {
        AXElement element;
        std::string attribute;
        AXValue value;
    };

    struct Monitor {
        MonitorToken token = 0;
        EventMask mask = 0;
        bool local = false;
        // Shared so that a delivery already queued finds out the monitor was removed.
        std::shared_ptr<EventSystem::GlobalHandler> global;
        std::shared_ptr<EventSystem::LocalHandler> localHandler;
    };

    struct PostedEvent {
        CGEventTapLocation tap = CGEventTapLocation::hidEventTap;
        CGEvent event;
        double time = 0;
    };

    struct Curtain {
        OverlayID id = 0;
        OverlayWindow window;
    };

    struct Command {
        std::string path;
        std::vector<std::string> arguments;
        bool waited = false;
    };

    // What the host did is kept for tests to read back, but only the latest `recordLimit` entries
    // at least: the simulated computer also serves a real host, which may run for weeks.
    static constexpr std::size_t recordLimit = 4096;
    template <class T, class V>
    static void record(std::vector<T>& list, V&& entry) {
        if (list.size() >= 2 * recordLimit) list.erase(list.begin(), list.begin() + std::ptrdiff_t(recordLimit));
        list.push_back(std::forward<V>(entry));
    }

    std::recursive_mutex mutex;
    // Expires with the world, for handles the host may keep longer (virtual displays).
    std::shared_ptr<bool> lifetime = std::make_shared<bool>(true);

    // Time and the main queue, bound by the owner.
    std::function<double()> now;
    std::function<void(double)> elapse;
    std::function<void(std::function<void()>)> postMain;

    Pid ownPid = 4000;
    std::uint64_t nextID = 1;

    // Displays, in system order.
    std::vector<Display> displays;
    int configurationsBegun = 0;
    std::vector<std::pair<DisplayConfiguration, ConfigureOption>> configurationsCompleted;
    bool refuseBegin = false;
    int refuseCompletions = 0; // negative: always
    CGError completionError = CGError::illegalArgument;
    bool displayListFails = false;
    std::map<ObserverToken, std::shared_ptr<std::function<void()>>> screenObservers;

    // Virtual displays.
    bool virtualSupported = true;
    bool virtualCreateFails = false;
    bool virtualCreateGivesZeroID = false;
    double virtualMaxRefreshRate = 120;
    bool virtualOffersHiDPI = true;
    // False for a system without a scale per display (X11).
    bool virtualHasPerDisplayHiDPI = true;
    bool virtualStartsInHiDPI = false;
    std::optional<Point> nextVirtualOrigin;
    std::function<void(DisplayID)> onVirtualDisplayCreated;
    std::map<DisplayID, std::function<void()>> terminationHandlers;
    // What the host asked for: every descriptor a display was made from (handler left out) and
    // every settings object applied, refused ones included.
    std::vector<VirtualDisplayDescriptor> virtualDescriptors;
    std::vector<VirtualDisplaySettings> virtualSettingsApplied;

    // Applications and windows; `zOrder` is front to back.
    std::vector<App> apps;
    std::map<std::uint64_t, Window> windows;
    std::vector<std::uint64_t> zOrder;
    std::optional<Pid> frontmost;
    // Messaging time-outs by element (pid, element); 6 s when none was set.
    std::map<std::pair<Pid, std::uint64_t>, float> timeouts;
    std::vector<AXWrite> axWrites;
    bool trusted = true;
    int trustPrompts = 0;
    std::map<ObserverToken, std::pair<WorkspaceNotification, std::shared_ptr<Workspace::Observer>>> workspaceObservers;
    std::map<ObserverToken, std::shared_ptr<std::function<void()>>> terminateObservers;
    std::vector<std::string> openedURLs;
    // Every extra run of the run loop asked for, in seconds (it passes on the computer's clock).
    std::vector<double> runLoopRuns;

    // Input.
    std::vector<PostedEvent> posted;
    std::vector<Monitor> monitors;
    bool monitorsFail = false;
    int failEventCreations = 0; // negative: always
    bool eventSourceFails = false;
    double doubleClickInterval = 0.5;
    std::uint32_t pressedButtons = 0;
    Point pointer;

    // Pasteboard.
    std::int64_t changeCount = 1;
    std::map<std::string, std::string> pasteboard;

    // Power, system and permissions.
    std::map<IOPMAssertionID, std::string> assertions;
    IOPMAssertionID nextAssertion = 100;
    bool assertionsFail = false;
    std::vector<std::pair<std::string, IOPMUserActiveType>> userActivity; // every declaration, in order
    bool immediateLockAvailable = true;
    int immediateLocks = 0;
    std::vector<std::string> launchablePaths;
    std::vector<Command> commands;
    std::map<std::string, CommandResult> commandResults;
    bool screenCaptureAllowed = true;
    int screenCaptureRequests = 0;

    // Network interfaces.
    std::optional<std::vector<InterfaceAddress>> interfaceAddresses = std::vector<InterfaceAddress>{};
    std::vector<PhysicalInterface> physicalInterfaces;
    std::map<std::string, std::array<std::uint8_t, 6>> permanentAddresses;

    // Curtains, in the order they were shown.
    std::vector<Curtain> curtains;

    // Helpers; call with `mutex` held.
    Display* display(DisplayID id);
    App* app(Pid pid);
    Window* window(std::uint64_t id);
    // Windows on screen, front to back: open, not minimized, of a running application not hidden.
    std::vector<const Window*> visibleWindows();
    // The active display at (0, 0); the first active display when none is.
    DisplayID mainDisplayID();
    // The first active display containing the point, else 0.
    DisplayID displayAt(Point p);
    // Moves displays; the windows on them (by their centre) move along, as on the real system.
    void setOrigins(const std::map<DisplayID, Point>& origins);
    // Applies a mode switch whose delay has passed.
    void settleModes();
    RunningApplication describe(const App& app) const;
    void notifyScreenParameters();
    void notifyWillTerminate();
    void notifyWorkspace(WorkspaceNotification name, Pid pid);
    void deliverEvent(const CGEvent& event);
    static bool consume(int& counter);
};

} // namespace platform
