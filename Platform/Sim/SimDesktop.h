#pragma once

#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimDisplays.h"
#include "Platform/Sim/SimEvents.h"
#include "Platform/Sim/SimNetwork.h"
#include "Platform/Sim/SimOverlays.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimPower.h"
#include "Platform/Sim/SimPrivacy.h"
#include "Platform/Sim/SimSystem.h"
#include "Platform/Sim/SimVirtualDisplays.h"
#include "Platform/Sim/SimWorkspace.h"
#include "Platform/Sim/SimWorld.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A display as the simulated computer shows it (for rendering and for tests).
struct SimDisplayView {
    DisplayID id = 0;
    std::string name;
    Rect bounds;
    DisplayMode mode;
    bool isMain = false;
    bool isVirtual = false;
    DisplayID mirrorOf = 0;
};

// A visible window: where it is, whose it is and the colour it is drawn in.
struct SimWindowView {
    std::uint64_t id = 0;
    Pid pid = 0;
    Rect frame;
    std::uint32_t colour = 0; // 0xRRGGBB
    std::string title;
};

struct SimCurtainView {
    OverlayID id = 0;
    Rect frame;
    Color background;
    std::optional<DisplayID> screen;
};

struct SimDisplaySpec {
    std::string name = "Display";
    Point origin{};
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    // 2 for a Retina display: pixels per point.
    std::uint32_t scale = 1;
    double refreshRate = 60;
    bool hasScreen = true;
};

struct SimAppSpec {
    std::optional<std::string> bundleID{};
    std::optional<std::string> name{};
    ActivationPolicy policy = ActivationPolicy::regular;
    bool withIcon = true;
};

// The simulated computer: one consistent world of displays, applications, windows, input, pasteboard
// and system services behind every Platform/Desktop interface, on the runtime's (virtual) time.
// Tests script it through the calls below or through `world()`; scripted changes post the
// notifications the real system would.
class SimDesktop {
public:
    explicit SimDesktop(Runtime& runtime);
    ~SimDesktop();
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    // Every interface, the main queue and the computer's clock (which also counts the time that slow
    // accessibility requests took).
    Desktop platform();
    const Clock& clock() const { return clock_; }
    SimWorld& world() { return world_; }

    // Displays.
    DisplayID addDisplay(const SimDisplaySpec& spec);
    void unplugDisplay(DisplayID display);
    // The system moving a display on its own.
    void moveDisplay(DisplayID display, Point origin);
    // The system terminating a virtual display: it goes away and its handler is called.
    void terminateVirtualDisplay(DisplayID display);

    // Applications and windows. The host's own process exists from the start (an accessory app).
    Pid addApp(const SimAppSpec& spec);
    void quitApp(Pid pid);
    std::uint64_t addWindow(Pid pid, Rect frame, std::string title = "");
    void closeWindow(std::uint64_t window);
    // The system moving a window on its own.
    void moveWindow(std::uint64_t window, Rect frame);
    // A person bringing an application to the front.
    void activateApp(Pid pid);
    void hideApp(Pid pid);

    // The application is about to quit: its will-terminate observers run on the main queue.
    void postWillTerminate();

    // A person at the computer.
    void personPressesKey(std::uint16_t keycode);
    void personClicks(Point at);
    void personHoldsMouseButton(bool held);
    void personCopies(const std::string& text, const std::vector<std::string>& extraTypes = {});

    // Reading the world.
    std::vector<SimDisplayView> displays();
    std::optional<SimDisplayView> display(DisplayID id);
    // Visible windows front to back: all of them, or those whose frame meets the display.
    std::vector<SimWindowView> windows();
    std::vector<SimWindowView> windowsOn(DisplayID display);
    std::optional<Rect> windowFrame(std::uint64_t window);
    std::vector<SimCurtainView> curtains();
    std::vector<CGEvent> postedEvents();
    void clearPostedEvents();

private:
    class MacClock : public Clock {
    public:
        explicit MacClock(const SimDesktop& mac) : mac_(mac) {}
        TimePoint now() const override;

    private:
        const SimDesktop& mac_;
    };

    void personEvent(CGEvent event);

    Runtime& runtime_;
    SimWorld world_;
    // Time spent in slow accessibility requests, in seconds, on top of the runtime's clock.
    std::atomic<double> skew_{0};
    TimePoint epoch_;
    MacClock clock_{*this};
    SimDisplays displays_{world_};
    SimVirtualDisplays virtualDisplays_{world_};
    SimWindowList windowList_{world_};
    SimAccessibility accessibility_{world_};
    SimWorkspace workspace_{world_};
    SimEvents events_{world_};
    SimPasteboard pasteboard_{world_};
    SimPower power_{world_};
    SimSystem system_{world_};
    SimPrivacy privacy_{world_};
    SimNetwork network_{world_};
    SimOverlays overlays_{world_};
};

} // namespace platform
