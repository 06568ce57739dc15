#include "Host/Display/DisplaySettleGuard.h"

#include "Host/Display/LYVirtualDisplay.h"
#include "Host/Display/PlatformGeometry.h"
#include "Host/Display/MainQueue.h"
#include "Host/Display/WindowSubrole.h"
#include "LyntKit/Common/WindowPlacement.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Foundation/Saturating.h"
#include "Platform/Desktop/Desktop.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace host {

using namespace platform;
using namespace std::chrono_literals;
using lynt::LyntLog;

namespace {

// Outlasts the last check at 3.0 s by half a second, which leaves time for that check's follow-up.
// If the displays are back at once, the windows are handled at about 3.2 s; a follow-up that comes
// after 3.5 s finds the guard disarmed.
constexpr auto armedPeriod = 3500ms;
// Tested between applications or windows, not during a call, so a walk can overrun it by the calls
// already under way.
constexpr auto walkBudget = 500ms;
constexpr auto arrangementDeadline = 1s;
constexpr float messagingTimeout = 0.25f;
constexpr double matchTolerance = 2;
constexpr Duration checkTimes[] = {250ms, 800ms, 1600ms, 3000ms};

// Lets a frame from accessibility be compared with bounds from the window list, which need not
// agree exactly. Position and size may each differ by up to 2 points: a left edge at 100 matches
// 102 but not 103.
bool matches(const lynt::Rect& a, const lynt::Rect& b) {
    return std::abs(a.minX() - b.minX()) <= matchTolerance && std::abs(a.minY() - b.minY()) <= matchTolerance &&
           std::abs(a.width() - b.width()) <= matchTolerance && std::abs(a.height() - b.height()) <= matchTolerance;
}

bool mouseHeld() { return desktop().events->pressedMouseButtons() != 0; }

bool isProductDisplay(DisplayID display) {
    return desktop().displays->vendorNumber(display) == LYVirtualDisplay::vendorID &&
           desktop().displays->modelNumber(display) == LYVirtualDisplay::productID;
}

std::string idList(const std::vector<DisplayID>& ids) {
    std::string text;
    for (auto id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return "[" + text + "]";
}

} // namespace

std::shared_ptr<DisplaySettleGuard> DisplaySettleGuard::make(DisplayID lynt) {
    std::shared_ptr<DisplaySettleGuard> guard(new DisplaySettleGuard());
    // Without a display nothing is on it: an empty rectangle contains no point.
    const lynt::Rect v = lynt != 0 ? toLynt(desktop().displays->bounds(lynt)) : lynt::Rect{};
    for (auto display : DisplayArrangement::activeDisplays())
        if (display != lynt && !isProductDisplay(display))
            guard->origins_[display] = toLynt(desktop().displays->bounds(display).origin);
    for (auto& state : visibleWindows())
        if (!v.contains(state.frame.center())) guard->windows_.push_back(state);
    return guard;
}

DisplaySettleGuard::~DisplaySettleGuard() { stopMonitors(); }

std::map<Pid, std::vector<lynt::Rect>> DisplaySettleGuard::onScreenRects() {
    std::map<Pid, std::vector<lynt::Rect>> rects;
    const auto list = desktop().windowList->onScreenWindows(true);
    if (!list) return rects;
    for (auto& info : *list)
        if (info.layer == 0 && info.ownerPid && info.bounds) rects[*info.ownerPid].push_back(toLynt(*info.bounds));
    return rects;
}

std::vector<DisplaySettleGuard::WindowState> DisplaySettleGuard::visibleWindows() {
    auto& ax = *desktop().accessibility;
    const auto rects = onScreenRects();
    const auto budget = mainqueue::now() + walkBudget;
    const Pid self = desktop().workspace->currentProcessIdentifier();
    std::vector<WindowState> visible;
    for (auto& app : desktop().workspace->runningApplications()) {
        if (app.activationPolicy != ActivationPolicy::regular) continue;
        if (mainqueue::now() >= budget) break;
        const auto onScreen = rects.find(app.pid);
        if (app.pid == self || onScreen == rects.end()) continue;
        const auto element = ax.createApplication(app.pid);
        ax.setMessagingTimeout(element, messagingTimeout);
        AXValue value;
        if (ax.copyAttributeValue(element, ax::windows, value) != AXError::success) continue;
        const auto* windows = std::get_if<std::vector<AXElement>>(&value);
        if (!windows) continue;
        std::vector<WindowState> candidates;
        for (auto& window : *windows) {
            ax.setMessagingTimeout(window, messagingTimeout);
            if (!isStandardOrDialog(window)) continue;
            if (WindowMover::boolValue(window, ax::minimized) || WindowMover::boolValue(window, ax::fullScreen)) continue;
            const auto frame = WindowMover::frame(window);
            if (!frame) continue;
            if (std::any_of(onScreen->second.begin(), onScreen->second.end(),
                            [&](const lynt::Rect& r) { return matches(*frame, r); }))
                candidates.push_back({window, *frame});
        }
        // Two windows with the same frame cannot be told apart on screen: keep neither.
        for (auto& candidate : candidates) {
            const auto alike = std::count_if(candidates.begin(), candidates.end(),
                                             [&](const WindowState& other) { return matches(candidate.frame, other.frame); });
            if (alike == 1) visible.push_back(candidate);
        }
    }
    return visible;
}

void DisplaySettleGuard::watch(std::function<DisplayID()> lynt, std::function<bool()> shouldAct,
                               std::shared_ptr<const BroughtWindows> brought) {
    armedDisplay_ = lynt ? lynt() : 0;
    if (armedDisplay_ == 0) return;
    deadline_ = mainqueue::now() + armedPeriod;

    std::weak_ptr<DisplaySettleGuard> weak = weak_from_this();
    auto noticed = [weak] {
        if (auto self = weak.lock()) self->personActed_ = true;
    };
    auto& events = *desktop().events;
    if (auto token = events.addGlobalMonitor(personMask, [noticed](const NSEventRecord&) { noticed(); }))
        monitors_.push_back(*token);
    if (auto token = events.addLocalMonitor(personMask, [noticed](const NSEventRecord& record) {
            noticed();
            return std::optional(record);
        }))
        monitors_.push_back(*token);

    auto self = shared_from_this();
    if (!brought) brought = std::make_shared<const BroughtWindows>();
    for (std::size_t i = 0; i < std::size(checkTimes); ++i) {
        const bool last = i + 1 == std::size(checkTimes);
        mainqueue::queue().asyncAfter(checkTimes[i], Task([self, lynt, shouldAct, brought, last] {
            self->check(lynt(), shouldAct && shouldAct(), brought);
            if (last) self->stopMonitors();
        }));
    }
}

bool DisplaySettleGuard::armedFor(DisplayID lynt) const {
    return lynt != 0 && lynt == armedDisplay_ && mainqueue::now() < deadline_;
}

void DisplaySettleGuard::check(DisplayID lynt, bool shouldAct, const std::shared_ptr<const BroughtWindows>& brought) {
    if (!armedFor(lynt)) return;
    turnOffMirroring(lynt);
    if (!shouldAct || mouseHeld()) return;

    std::map<DisplayID, lynt::Rect> current;
    for (auto display : DisplayArrangement::activeDisplays()) current[display] = toLynt(desktop().displays->bounds(display));
    const auto restore = lynt::WindowPlacement::arrangementToRestore(origins_, current, lynt);
    if (!restore) {
        keepWindows(lynt, *brought);
        return;
    }
    apply(*restore);
    if (!arrangementRestored_) {
        LyntLog::info("host: the desktop rearranged the displays; restored");
        arrangementRestored_ = true;
    }
    // Windows are kept only once the displays are back where they were photographed.
    auto self = shared_from_this();
    DisplayArrangement::whenArranged(origins_, mainqueue::now() + arrangementDeadline, [self, lynt, brought] {
        if (self->isArranged()) self->keepWindows(lynt, *brought);
        else LyntLog::info("host: the displays didn't go back in time; leaving the windows where they are");
    });
}

bool DisplaySettleGuard::isArranged() const { return DisplayArrangement::holds(origins_); }

void DisplaySettleGuard::keepWindows(DisplayID lynt, const BroughtWindows& brought) {
    if (personActed_ || !armedFor(lynt) || mouseHeld()) return;
    const auto v = toLynt(desktop().displays->bounds(lynt));
    if (v.width() <= 1) return;
    const auto rects = onScreenRects();
    const auto budget = mainqueue::now() + walkBudget;
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        if (mainqueue::now() >= budget) break;
        const auto& [window, photographed] = windows_[i];
        if (brought.contains(window)) continue;
        const auto current = WindowMover::frame(window);
        if (!current) continue;
        if (WindowMover::boolValue(window, ax::minimized) || WindowMover::boolValue(window, ax::fullScreen)) continue;
        if (!lynt::WindowPlacement::landedOnLynt(photographed, *current, v)) continue;
        Pid pid = 0;
        if (desktop().accessibility->pid(window, pid) != AXError::success) continue;
        // Only a window that its process's on-screen list shows exactly once.
        const auto own = rects.find(pid);
        if (own == rects.end() ||
            std::count_if(own->second.begin(), own->second.end(),
                          [&](const lynt::Rect& r) { return matches(*current, r); }) != 1)
            continue;
        WindowMover::setFrame(photographed, window);
        if (keptLogged_.insert(i).second)
            LyntLog::info("host: kept " + WindowMover::appName(window) +
                          " where it was (the desktop had moved it to Lynt's display)");
    }
}

void DisplaySettleGuard::turnOffMirroring(DisplayID lynt) {
    auto& displays = *desktop().displays;
    std::vector<DisplayID> online;
    if (displays.onlineDisplayList(online) != CGError::success) return;
    std::vector<DisplayID> mirrors;
    for (auto display : online)
        if (display != lynt && displays.mirrorsDisplay(display) == lynt) mirrors.push_back(display);
    const DisplayID mirrored = displays.mirrorsDisplay(lynt);
    if (mirrored == 0 && mirrors.empty() && !displays.isInMirrorSet(lynt)) return;
    auto config = displays.beginConfiguration();
    if (!config) return;
    config->configureMirror(lynt, 0);
    for (auto display : mirrors) config->configureMirror(display, 0);
    const CGError result = displays.completeConfiguration(*config, ConfigureOption::forSession);
    LyntLog::info("host: Lynt's display was in a mirror set (mirrors " + std::to_string(mirrored) + ", mirrored by " +
                  idList(mirrors) + "); turned mirroring off (" +
                  (result == CGError::success ? std::string("done")
                                              : "refused " + std::to_string(std::int32_t(result))) +
                  ")");
}

void DisplaySettleGuard::apply(const Arrangement& origins) {
    auto config = desktop().displays->beginConfiguration();
    if (!config) return;
    for (auto& [display, origin] : origins)
        config->configureOrigin(display, saturatingTruncate<std::int32_t>(origin.x),
                                saturatingTruncate<std::int32_t>(origin.y));
    (void)desktop().displays->completeConfiguration(*config, ConfigureOption::forSession);
}

void DisplaySettleGuard::stopMonitors() {
    // A check still scheduled when the run ends may release the guard after the platform is gone.
    if (auto* events = desktop().events)
        for (auto token : monitors_) events->removeMonitor(token);
    monitors_.clear();
}

} // namespace host
