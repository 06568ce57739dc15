#pragma once

#include "Host/Display/CurtainText.h"
#include "Host/Display/DisplayArrangement.h"
#include "Host/Display/WindowMover.h"
#include "LyntKit/Common/Geometry.h"
#include "Platform/Desktop/Events.h"
#include "Platform/Desktop/Overlays.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/WorkItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Move Here: the session's virtual display becomes the main display, the computer's windows move
// onto it, every other screen gets a curtain saying who uses the computer, and a key pressed at
// the computer's own keyboard calls back (the session then ends and the computer locks).
// Deactivating restores the arrangement, the windows and their full screen. One per process;
// main queue only.
class MoveHereController : public std::enable_shared_from_this<MoveHereController> {
public:
    // The marker the host's own injected events carry in their source user-data field.
    static constexpr std::int64_t injectedEventMarker = 0x4C594E54;
    // At most this many windows are taken out of full screen during one activation.
    static constexpr std::size_t maxFullScreenWindows = 6;

    static std::shared_ptr<MoveHereController> make();
    ~MoveHereController();
    MoveHereController(const MoveHereController&) = delete;
    MoveHereController& operator=(const MoveHereController&) = delete;

    // `onLocalKey` is called on the main queue each time a person presses a key at the computer.
    void activate(platform::DisplayID virtualDisplay, const std::string& deviceName, const std::string& deviceKind,
                  const std::string& route, std::function<void()> onLocalKey);
    void deactivate(const std::string& reason, bool lock);
    // The session's virtual display was replaced while Move Here is on.
    void displayChanged(platform::DisplayID virtualDisplay);

    bool isActive() const { return isActive_; }
    platform::DisplayID virtualID() const { return virtualID_; }
    const CurtainText& curtainText() const { return curtainText_; }

    // The same display arrangement operations, for callers that know them by this name.
    static std::vector<platform::DisplayID> activeDisplays() { return DisplayArrangement::activeDisplays(); }
    static bool makeMain(platform::DisplayID display) { return DisplayArrangement::makeMain(display); }
    static void restoreOrigins(const Arrangement& saved) { DisplayArrangement::restoreOrigins(saved); }
    static void whenArranged(Arrangement saved, platform::TimePoint deadline, std::function<void()> action) {
        DisplayArrangement::whenArranged(std::move(saved), deadline, std::move(action));
    }

private:
    struct MovedWindow {
        Window window;
        lynt::Rect frame;
    };

    MoveHereController();
    void mainStep();
    void moveWindowsHere();
    int takeWindowsOutOfFullScreen(const lynt::Rect& outside);
    void hangCurtains();
    void takeCurtainsDown();
    std::vector<platform::DisplayID> curtainDisplays() const;
    void schedule(platform::Duration after, void (MoveHereController::*step)());
    void logState() const;
    void watchKeys(std::function<void()> onLocalKey);

    bool isActive_ = false;
    platform::DisplayID virtualID_ = 0;
    Arrangement originalOrigins_;
    std::vector<MovedWindow> movedWindows_;
    std::vector<platform::OverlayID> curtains_;
    std::vector<platform::MonitorToken> monitors_;
    std::optional<platform::ObserverToken> screenObserver_;
    CurtainText curtainText_;
    std::vector<std::shared_ptr<platform::WorkItem>> pendingWork_;
    std::vector<Window> fullScreenWindows_;
    platform::TimePoint fullScreenSettlesAt_;
};

} // namespace host
