#include "Host/System/RunningApps.h"

#include "Host/Display/MainQueue.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Desktop/BitmapImageRep.h"
#include "Platform/Desktop/Desktop.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace host {

using namespace platform;
using namespace std::chrono_literals;
using lynt::LyntLog;

namespace {

constexpr auto notifyDelay = 250ms;
constexpr auto browseLifetime = 1500ms;
// Waited twice, before firstLook and before secondLook, which makes up the 0.6 s until `settled`.
constexpr auto activationStep = 300ms;

Workspace& workspace() { return *desktop().workspace; }

// Reads the live list on each call, so a process that quit between two passes gives none.
std::optional<RunningApplication> runningApp(Pid pid) {
    for (auto& app : workspace().runningApplications())
        if (app.pid == pid && !app.isTerminated) return app;
    return std::nullopt;
}

std::string nameOf(const RunningApplication& app) {
    return app.localizedName.value_or("pid " + std::to_string(app.pid));
}

void bringToFront(Pid pid) {
    auto& ax = *desktop().accessibility;
    if (ax.setAttributeValue(ax.createApplication(pid), ax::frontmost, AXValue(true)) != AXError::success)
        workspace().activate(pid);
}

// Moves the front window into the target unless it is already there, minimized or full screen.
std::optional<Window> place(Pid pid, const RunningApps::Target& onto, const RunningApps::Remember& remember) {
    // The front window is returned even when it stays where it is, so that firstLook can still
    // make it the main one.
    auto window = WindowMover::frontWindow(pid);
    const auto target = onto ? onto() : std::nullopt;
    if (!window || !target || target->width() <= 1) return window;
    const auto frame = WindowMover::frame(*window);
    // The centre decides, not the overlap: with a target spanning x 0 to 1000, a window from 800
    // to 1100 has its centre at 950 and stays.
    if (!frame || target->contains(frame->center())) return window;
    if (WindowMover::boolValue(*window, ax::minimized) || WindowMover::boolValue(*window, ax::fullScreen))
        return window;
    // Must come before the move, while the frame read above is still the window's current one.
    if (remember) remember(*window, *frame);
    WindowMover::move(*window, *target);
    return window;
}

// Carries one activation through its passes. The queued tasks share ownership of it and hold no
// RunningApps, so an activation that has begun runs to its end even if that object goes away.
struct Activation {
    Pid pid;
    RunningApps::Target onto;
    RunningApps::Remember remember;
    std::function<void()> settled;
};

void secondLook(std::shared_ptr<Activation> a) {
    auto front = workspace().frontmostApplication();
    if (!front || front->pid != a->pid) {
        const auto app = runningApp(a->pid);
        const std::string name = app ? nameOf(*app) : "pid " + std::to_string(a->pid);
        const std::string inFront = front && front->localizedName ? *front->localizedName : "nothing";
        LyntLog::info("host: " + name + " isn't in front yet (" + inFront + " is); activating again");
        if (auto window = WindowMover::frontWindow(a->pid)) WindowMover::makeMain(*window, a->pid);
        bringToFront(a->pid);
    }
    // Called whether or not the second attempt helped; the outcome isn't checked again.
    if (a->settled) a->settled();
}

void firstLook(std::shared_ptr<Activation> a) {
    // Placing again catches a window that appeared or changed since the first pass. `remember` is
    // called again if the window's centre is still outside the target.
    if (auto window = place(a->pid, a->onto, a->remember)) WindowMover::makeMain(*window, a->pid);
    bringToFront(a->pid);
    mainqueue::queue().asyncAfter(activationStep, Task([a] { secondLook(a); }));
}

} // namespace

std::shared_ptr<RunningApps> RunningApps::make() {
    std::shared_ptr<RunningApps> apps(new RunningApps());
    // The observers hold a weak pointer: a strong one would keep the object alive through its own
    // registrations, and the destructor that removes them would never run.
    std::weak_ptr<RunningApps> weak = apps;
    for (auto name : {WorkspaceNotification::didLaunch, WorkspaceNotification::didTerminate,
                      WorkspaceNotification::didActivate, WorkspaceNotification::didHide,
                      WorkspaceNotification::didUnhide}) {
        apps->observers_.push_back(
            workspace().addObserver(name, [weak](WorkspaceNotification n, const std::optional<RunningApplication>& app) {
                if (auto self = weak.lock()) self->handle(n, app);
            }));
    }
    // The application already in front was activated before the observers existed, so it is
    // entered by hand.
    if (auto front = workspace().frontmostApplication()) apps->recent_.push_back(front->pid);
    return apps;
}

RunningApps::RunningApps() = default;

RunningApps::~RunningApps() {
    // The last session may let go of it after the platform is gone; its observers went with it.
    if (auto* current = desktop().workspace)
        for (auto token : observers_) current->removeObserver(token);
    if (notifyWork_) notifyWork_->cancel();
}

void RunningApps::handle(WorkspaceNotification name, const std::optional<RunningApplication>& app) {
    if (app && (name == WorkspaceNotification::didActivate || name == WorkspaceNotification::didTerminate)) {
        // Erasing before inserting keeps each process in the history once: from {7, 4, 9},
        // activating 9 gives {9, 7, 4}, and its termination gives {7, 4}. Launching, hiding and
        // unhiding leave the order alone.
        recent_.erase(std::remove(recent_.begin(), recent_.end(), app->pid), recent_.end());
        if (name == WorkspaceNotification::didActivate) recent_.insert(recent_.begin(), app->pid);
    }
    // A burst of workspace events gives one change notification, after the last of them.
    if (notifyWork_) notifyWork_->cancel();
    notifyWork_ = WorkItem::make([] { NotificationCenter::defaultCenter().post(lyntRunningAppsChanged); });
    mainqueue::queue().asyncAfter(notifyDelay, notifyWork_);
}

std::vector<RunningApplication> RunningApps::ordered() const {
    const Pid self = workspace().currentProcessIdentifier();
    std::vector<RunningApplication> apps;
    for (auto& app : workspace().runningApplications())
        if (app.activationPolicy == ActivationPolicy::regular && app.pid != self && !app.isTerminated)
            apps.push_back(app);
    // Processes missing from the history share the largest rank and go last, where the stable sort
    // keeps them in workspace order: with a history of {9, 4}, applications 4, 7, 9 become 9, 4,
    // 7.
    auto rank = [&](Pid pid) {
        auto it = std::find(recent_.begin(), recent_.end(), pid);
        return it == recent_.end() ? std::numeric_limits<std::ptrdiff_t>::max() : it - recent_.begin();
    };
    std::stable_sort(apps.begin(), apps.end(), [&](auto& a, auto& b) { return rank(a.pid) < rank(b.pid); });
    return apps;
}

std::vector<lynt::RunningApp> RunningApps::snapshot() const {
    std::vector<lynt::RunningApp> list;
    for (auto& app : ordered())
        list.push_back({app.pid, app.bundleIdentifier.value_or("pid." + std::to_string(app.pid)),
                        app.localizedName.value_or("App"), app.isActive, app.isHidden});
    return list;
}

std::optional<Bytes> RunningApps::iconPNG(const std::string& bundleID) {
    // Only a finished PNG is cached, so a failure at any step below is tried again at the next
    // call. A cached icon is still returned after its application has quit.
    if (auto cached = iconCache_.find(bundleID); cached != iconCache_.end()) return cached->second;
    const auto apps = workspace().runningApplications();
    const auto app = std::find_if(apps.begin(), apps.end(), [&](auto& a) { return a.bundleIdentifier == bundleID; });
    if (app == apps.end()) return std::nullopt;
    const auto icon = workspace().icon(app->pid);
    if (!icon) return std::nullopt;
    auto bitmap = BitmapImageRep::make(iconSide, iconSide);
    if (!bitmap || !bitmap->draw(*icon)) return std::nullopt;
    auto png = bitmap->pngData();
    if (!png) return std::nullopt;
    iconCache_[bundleID] = *png;
    return png;
}

void RunningApps::switchApp(int step, Target onto, Remember remember, std::function<void()> settled) {
    const auto now = mainqueue::now();
    // The order is frozen because each activation changes the live one. From A, B, C a first step
    // of 1 reaches B; the live order would then be B, A, C and the next step would go back to A,
    // while the frozen list goes on to C.
    if (!browse_ || browse_->expires < now) {
        Browse fresh{{}, 0, now};
        for (auto& app : ordered()) fresh.list.push_back(app.pid);
        browse_ = std::move(fresh);
    }
    // Also keeps an empty list away from the clamp below, whose upper bound would be -1.
    if (browse_->list.size() <= 1) {
        if (settled) settled();
        return;
    }
    const auto last = std::int64_t(browse_->list.size()) - 1;
    // Signed arithmetic lets a step back from index 0 become -1 and clamp to 0 instead of
    // wrapping. With three applications, index 1 and step 5 give 6, clamped to 2.
    browse_->index = std::size_t(std::clamp<std::int64_t>(std::int64_t(browse_->index) + step, 0, last));
    browse_->expires = now + browseLifetime;
    activate(browse_->list[browse_->index], std::move(onto), std::move(remember), std::move(settled));
}

void RunningApps::activate(Pid pid, Target onto, Remember remember, std::function<void()> settled) {
    // Only applications the device was shown: never a background process or the host itself.
    const auto listed = ordered();
    // A process in the frozen browse list may have quit since; it is no longer listed here, so
    // only `settled` is called.
    const auto app = std::find_if(listed.begin(), listed.end(), [&](auto& a) { return a.pid == pid; });
    if (app == listed.end()) {
        if (settled) settled();
        return;
    }
    if (app->isHidden) workspace().unhide(pid);
    auto a = std::make_shared<Activation>(Activation{pid, std::move(onto), std::move(remember), std::move(settled)});
    place(pid, a->onto, a->remember);
    bringToFront(pid);
    mainqueue::queue().asyncAfter(activationStep, Task([a] { firstLook(a); }));
}

} // namespace host
