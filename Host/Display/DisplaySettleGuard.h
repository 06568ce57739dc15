#pragma once

#include "Host/Display/BroughtWindows.h"
#include "Host/Display/DisplayArrangement.h"
#include "Host/Display/WindowMover.h"
#include "LyntKit/Common/Geometry.h"
#include "Platform/Desktop/Events.h"
#include "Platform/Runtime/Clock.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace host {

// Undoes what the desktop does on its own in the first seconds after the host adds or replaces its
// virtual display in Extend: shifted origins of the real displays, a mirror set with the new
// display, and visible windows moved onto it. Window keeping stops once a person at the computer
// clicks, drags or types; nothing changes while a mouse button is held. Main queue only.
class DisplaySettleGuard : public std::enable_shared_from_this<DisplaySettleGuard> {
public:
    // Events that show a person at the computer: left, right and other mouse down, left drag, key down.
    static constexpr platform::EventMask personMask = 0x200044A;

    // Photographs the real displays' origins and the visible windows not on `lynt` (the virtual
    // display about to be replaced, or 0), before the display changes.
    static std::shared_ptr<DisplaySettleGuard> make(platform::DisplayID lynt);
    ~DisplaySettleGuard();
    DisplaySettleGuard(const DisplaySettleGuard&) = delete;
    DisplaySettleGuard& operator=(const DisplaySettleGuard&) = delete;

    // Arms the guard for 3.5 s with checks at 0.25, 0.8, 1.6 and 3.0 s. `lynt` answers the
    // session's current virtual display (0: none, and then the guard never acts), `shouldAct`
    // whether arrangements and windows may change now; `brought` are windows the session put on
    // the display on purpose, which stay there.
    void watch(std::function<platform::DisplayID()> lynt, std::function<bool()> shouldAct,
               std::shared_ptr<const BroughtWindows> brought);

    bool personActed() const { return personActed_; }

private:
    struct WindowState {
        Window window;
        lynt::Rect frame;
    };

    DisplaySettleGuard() = default;
    void check(platform::DisplayID lynt, bool shouldAct, const std::shared_ptr<const BroughtWindows>& brought);
    bool isArranged() const;
    void keepWindows(platform::DisplayID lynt, const BroughtWindows& brought);
    void stopMonitors();
    bool armedFor(platform::DisplayID lynt) const;

    static void turnOffMirroring(platform::DisplayID lynt);
    static void apply(const Arrangement& origins);
    static std::map<platform::Pid, std::vector<lynt::Rect>> onScreenRects();
    static std::vector<WindowState> visibleWindows();

    std::vector<WindowState> windows_;
    Arrangement origins_;
    std::set<std::size_t> keptLogged_;
    bool arrangementRestored_ = false;
    platform::DisplayID armedDisplay_ = 0;
    platform::TimePoint deadline_ = platform::TimePoint::min();
    bool personActed_ = false;
    std::vector<platform::MonitorToken> monitors_;
};

} // namespace host
