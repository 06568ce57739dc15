#include "Host/Display/MoveHereController.h"

#include "Host/Display/CurtainView.h"
#include "Host/Display/PlatformGeometry.h"
#include "Host/Display/MainQueue.h"
#include "Host/Display/WindowSubrole.h"
#include "Host/System/ScreenLock.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Desktop/Desktop.h"

#include <algorithm>
#include <chrono>

namespace host {

using namespace platform;
using namespace std::chrono_literals;
using lynt::LyntLog;

namespace {

// Time given to a change of main display before windows are moved and curtains hung, so that
// mainStep reads the new bounds.
constexpr auto mainStepDelay = 600ms;
// How long windows leaving full screen take to settle before they are moved or sent back.
constexpr auto fullScreenSettle = 1100ms;
constexpr auto arrangementDeadline = 2s;
constexpr std::uint32_t curtainCollectionBehavior = 0x151;

std::string id(DisplayID display) { return std::to_string(display); }
std::string mainDisplay() { return id(desktop().displays->mainDisplay()); }

template <class F>
void forEachOtherAppWindow(F&& visit) {
    const Pid self = desktop().workspace->currentProcessIdentifier();
    for (auto& app : desktop().workspace->runningApplications()) {
        if (app.activationPolicy != ActivationPolicy::regular || app.pid == self) continue;
        for (auto& window : WindowMover::windows(app.pid))
            if (!visit(app, window)) return;
    }
}

void requestFullScreen(const std::vector<Window>& windows) {
    for (auto& window : windows) {
        const AXError error = desktop().accessibility->setAttributeValue(window, ax::fullScreen, AXValue(true));
        if (error == AXError::success)
            LyntLog::info("host: move here: requested full screen again for " + WindowMover::appName(window));
        else
            LyntLog::error("host: move here: couldn\u2019t restore full screen for " + WindowMover::appName(window) +
                           " (AX " + std::to_string(std::int32_t(error)) + ")");
    }
}

} // namespace

std::shared_ptr<MoveHereController> MoveHereController::make() {
    return std::shared_ptr<MoveHereController>(new MoveHereController());
}

MoveHereController::MoveHereController() : fullScreenSettlesAt_(mainqueue::now()) {}

MoveHereController::~MoveHereController() {
    for (auto& item : pendingWork_) item->cancel();
    for (auto token : monitors_) desktop().events->removeMonitor(token);
    if (screenObserver_) desktop().displays->removeScreenParametersObserver(*screenObserver_);
    takeCurtainsDown();
}

void MoveHereController::activate(DisplayID virtualDisplay, const std::string& deviceName,
                                  const std::string& deviceKind, const std::string& route,
                                  std::function<void()> onLocalKey) {
    mainqueue::require("MoveHereController::activate");
    if (isActive_) deactivate("starting again", false);
    isActive_ = true;
    virtualID_ = virtualDisplay;
    curtainText_ = {deviceName, deviceKind, route};
    originalOrigins_ = DisplayArrangement::currentOrigins();

    // A refusal does not stop Move Here: the windows still go to the virtual display.
    if (DisplayArrangement::makeMain(virtualID_))
        LyntLog::info("host: move here: main display now " + id(virtualID_));
    else
        LyntLog::info("host: move here: main display now " + mainDisplay() + " (the desktop refused to make " +
                      id(virtualID_) + " main)");
    schedule(mainStepDelay, &MoveHereController::mainStep);
    watchKeys(std::move(onLocalKey));

    std::weak_ptr<MoveHereController> weak = weak_from_this();
    screenObserver_ = desktop().displays->observeScreenParameters([weak] {
        auto self = weak.lock();
        if (self && self->isActive_) self->hangCurtains();
    });
}

void MoveHereController::watchKeys(std::function<void()> onLocalKey) {
    const Pid self = desktop().workspace->currentProcessIdentifier();
    // Holds only the session's callback, never the controller.
    auto handle = [onLocalKey = std::move(onLocalKey), self](const NSEventRecord& record) {
        if (!record.cgEvent) return;
        // The device's own input, injected by the host, and anything this process posted.
        if (record.cgEvent->integerValueField(cgfield::eventSourceUserData) == injectedEventMarker) return;
        if (record.cgEvent->integerValueField(cgfield::eventSourceUnixProcessID) == self) return;
        if (onLocalKey) onLocalKey();
    };
    const EventMask mask = eventMaskBit(CGEventType::keyDown);
    auto& events = *desktop().events;
    auto global = events.addGlobalMonitor(mask, handle);
    auto local = events.addLocalMonitor(mask, [handle](const NSEventRecord& record) -> std::optional<NSEventRecord> {
        handle(record);
        return record;
    });
    // Without a monitor a key at the computer would not end the session: that must not go unnoticed.
    for (auto [token, which] : {std::pair{global, "global"}, std::pair{local, "local"}}) {
        if (token) monitors_.push_back(*token);
        else
            LyntLog::error(std::string("host: move here: couldn\u2019t install the ") + which +
                           " key monitor, so a key pressed at the computer won\u2019t end the session");
    }
}

// The saved origins and window lists are left alone, so a later deactivate still returns to the
// state before activation, not to the one before this change.
void MoveHereController::displayChanged(DisplayID virtualDisplay) {
    mainqueue::require("MoveHereController::displayChanged");
    virtualID_ = virtualDisplay;
    (void)DisplayArrangement::makeMain(virtualID_);
    LyntLog::info("host: move here: Lynt's display is now " + id(virtualID_) + "; main display " + mainDisplay());
    schedule(mainStepDelay, &MoveHereController::mainStep);
}

// The item is kept in pendingWork_ so that deactivate can cancel it. The isActive_ check alone
// would not be enough: a step left over from an ended session could run inside a new one, where
// the flag is true again.
void MoveHereController::schedule(Duration after, void (MoveHereController::*step)()) {
    std::weak_ptr<MoveHereController> weak = weak_from_this();
    auto item = WorkItem::make([weak, step] {
        auto self = weak.lock();
        if (self && self->isActive_) (self.get()->*step)();
    });
    pendingWork_.push_back(item);
    mainqueue::queue().asyncAfter(after, item);
}

void MoveHereController::mainStep() {
    moveWindowsHere();
    hangCurtains();
    logState();
}

void MoveHereController::moveWindowsHere() {
    const auto v = toLynt(desktop().displays->bounds(virtualID_));
    if (v.width() <= 1) return;
    if (takeWindowsOutOfFullScreen(v) > 0) {
        fullScreenSettlesAt_ = mainqueue::now() + fullScreenSettle;
        schedule(fullScreenSettle, &MoveHereController::mainStep);
    }

    // The frames to restore are in the arrangement saved at activation, which makeMain shifted
    // by the same offset for every display.
    lynt::Point offset;
    const auto active = DisplayArrangement::activeDisplays();
    for (auto& [display, saved] : originalOrigins_) {
        if (display == virtualID_ || std::find(active.begin(), active.end(), display) == active.end()) continue;
        const auto current = toLynt(desktop().displays->bounds(display).origin);
        offset = {saved.x - current.x, saved.y - current.y};
        break;
    }

    forEachOtherAppWindow([&](const RunningApplication&, const Window& window) {
        if (!isStandardOrDialog(window)) return true;
        if (WindowMover::boolValue(window, ax::minimized) || WindowMover::boolValue(window, ax::fullScreen)) return true;
        const auto frame = WindowMover::frame(window);
        if (!frame || v.contains(frame->center())) return true;
        const bool known = std::any_of(movedWindows_.begin(), movedWindows_.end(),
                                       [&](const MovedWindow& m) { return m.window == window; });
        if (!known) movedWindows_.push_back({window, frame->offsetBy(offset.x, offset.y)});
        WindowMover::move(window, v);
        return true;
    });
}

int MoveHereController::takeWindowsOutOfFullScreen(const lynt::Rect& outside) {
    int count = 0;
    forEachOtherAppWindow([&](const RunningApplication& app, const Window& window) {
        if (fullScreenWindows_.size() >= maxFullScreenWindows) return false;
        if (!isStandardOrDialog(window) || WindowMover::boolValue(window, ax::minimized) ||
            !WindowMover::boolValue(window, ax::fullScreen))
            return true;
        const auto frame = WindowMover::frame(window);
        if (!frame || outside.contains(frame->center())) return true;
        if (std::find(fullScreenWindows_.begin(), fullScreenWindows_.end(), window) != fullScreenWindows_.end())
            return true;
        if (desktop().accessibility->setAttributeValue(window, ax::fullScreen, AXValue(false)) != AXError::success)
            return true;
        fullScreenWindows_.push_back(window);
        ++count;
        LyntLog::info("host: move here: took " + app.localizedName.value_or("pid " + std::to_string(app.pid)) +
                      " out of full screen");
        return true;
    });
    return count;
}

void MoveHereController::takeCurtainsDown() {
    for (auto curtain : curtains_) desktop().overlays->orderOut(curtain);
    curtains_.clear();
}

void MoveHereController::hangCurtains() {
    takeCurtainsDown();
    auto& overlays = *desktop().overlays;
    const auto content = CurtainView{curtainText_}.content();
    for (auto& screen : desktop().displays->screens()) {
        if (!screen.screenNumber || *screen.screenNumber == virtualID_) continue;
        OverlayWindow window;
        window.frame = screen.frame;
        window.screen = screen.screenNumber;
        window.level = overlays.shieldingWindowLevel();
        window.background = Color::rgb(0, 0, 0);
        window.opaque = true;
        window.hasShadow = false;
        window.ignoresMouseEvents = false;
        window.collectionBehavior = curtainCollectionBehavior;
        window.content = content;
        curtains_.push_back(overlays.show(window));
    }
}

std::vector<DisplayID> MoveHereController::curtainDisplays() const {
    std::vector<DisplayID> displays;
    for (auto curtain : curtains_)
        if (auto display = desktop().overlays->screenOf(curtain)) displays.push_back(*display);
    return displays;
}

void MoveHereController::logState() const {
    std::string list;
    for (auto display : curtainDisplays()) list += (list.empty() ? "" : ", ") + id(display);
    LyntLog::info("host: move here: main display " + mainDisplay() + ", " + std::to_string(movedWindows_.size()) +
                  " window(s) moved, curtains on displays [" + list + "]");
}

void MoveHereController::deactivate(const std::string& reason, bool lock) {
    mainqueue::require("MoveHereController::deactivate");
    if (isActive_) {
        LyntLog::info("host: move here ended because " + reason);
        isActive_ = false;
        for (auto& item : pendingWork_) item->cancel();
        pendingWork_.clear();
        for (auto token : monitors_) desktop().events->removeMonitor(token);
        monitors_.clear();
        if (screenObserver_) desktop().displays->removeScreenParametersObserver(*screenObserver_);
        screenObserver_.reset();
        takeCurtainsDown();

        DisplayArrangement::restoreOrigins(originalOrigins_);
        Arrangement arrangement = std::move(originalOrigins_);
        originalOrigins_.clear();
        auto moved = std::move(movedWindows_);
        movedWindows_.clear();
        auto fullScreen = std::move(fullScreenWindows_);
        fullScreenWindows_.clear();
        const auto settlesAt = fullScreenSettlesAt_;

        // Runs without the controller: a new activation meanwhile does not stop it.
        DisplayArrangement::whenArranged(
            std::move(arrangement), mainqueue::now() + arrangementDeadline, [moved, fullScreen, settlesAt] {
                for (auto& m : moved) WindowMover::setFrame(m.frame, m.window);
                LyntLog::info("host: move here: " + std::to_string(moved.size()) + " window(s) put back, main display " +
                              mainDisplay());
                if (fullScreen.empty()) return;
                const auto wait = settlesAt - mainqueue::now();
                if (wait <= Duration::zero()) requestFullScreen(fullScreen);
                else mainqueue::queue().asyncAfter(wait, Task([fullScreen] { requestFullScreen(fullScreen); }));
            });
    }
    if (lock) ScreenLock::lock("move here ended: " + reason);
}

} // namespace host
