/*
 * Presents the world's applications, observers and run loop through the workspace interface. Each
 * call takes the world's recursive mutex and works directly on the world's state, so nothing is
 * cached here. Activating or unhiding changes that state first and then has the world queue the
 * notifications, which reach the observers registered through addObserver.
 */
#include "Platform/Sim/SimWorkspace.h"

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

std::vector<RunningApplication> SimWorkspace::runningApplications() {
    Lock lock(world_.mutex);
    std::vector<RunningApplication> out;
    for (auto& a : world_.apps)
        if (!a.terminated) out.push_back(world_.describe(a));
    return out;
}

std::optional<RunningApplication> SimWorkspace::frontmostApplication() {
    Lock lock(world_.mutex);
    if (!world_.frontmost) return std::nullopt;
    auto* a = world_.app(*world_.frontmost);
    // The stored frontmost process may have terminated since; it then counts as no frontmost
    // application.
    if (!a || a->terminated) return std::nullopt;
    return world_.describe(*a);
}

std::optional<IconImage> SimWorkspace::icon(Pid pid) {
    Lock lock(world_.mutex);
    auto* a = world_.app(pid);
    // Unlike the calls that change an application, this one also answers for a terminated process.
    return a ? a->icon : std::nullopt;
}

Pid SimWorkspace::currentProcessIdentifier() {
    Lock lock(world_.mutex);
    return world_.ownPid;
}

bool SimWorkspace::activate(Pid pid) {
    Lock lock(world_.mutex);
    auto* a = world_.app(pid);
    if (!a || a->terminated) return false;
    world_.frontmost = pid;
    // Activation also reveals a hidden application, but only didActivate is sent, not didUnhide.
    // It is sent even if the application was already in front.
    a->hidden = false;
    world_.notifyWorkspace(WorkspaceNotification::didActivate, pid);
    return true;
}

bool SimWorkspace::unhide(Pid pid) {
    Lock lock(world_.mutex);
    auto* a = world_.app(pid);
    if (!a || a->terminated) return false;
    // An application that is already visible counts as success without a notification.
    if (a->hidden) {
        a->hidden = false;
        world_.notifyWorkspace(WorkspaceNotification::didUnhide, pid);
    }
    return true;
}

bool SimWorkspace::openURL(const std::string& url) {
    Lock lock(world_.mutex);
    SimWorld::record(world_.openedURLs, url);
    return true;
}

ObserverToken SimWorkspace::addObserver(WorkspaceNotification name, Observer observer) {
    Lock lock(world_.mutex);
    ObserverToken token = world_.nextID++;
    // The map holds the owning pointer and queued notifications hold weak ones, so erasing the
    // token also cancels calls still waiting.
    world_.workspaceObservers[token] = {name, std::make_shared<Observer>(std::move(observer))};
    return token;
}

void SimWorkspace::removeObserver(ObserverToken token) {
    Lock lock(world_.mutex);
    world_.workspaceObservers.erase(token);
}

ObserverToken SimWorkspace::observeWillTerminate(std::function<void()> handler) {
    Lock lock(world_.mutex);
    ObserverToken token = world_.nextID++;
    world_.terminateObservers[token] = std::make_shared<std::function<void()>>(std::move(handler));
    return token;
}

void SimWorkspace::removeWillTerminateObserver(ObserverToken token) {
    Lock lock(world_.mutex);
    world_.terminateObservers.erase(token);
}

void SimWorkspace::runCurrentRunLoop(double seconds) {
    Lock lock(world_.mutex);
    // Every request is recorded, but only a positive duration moves the world's time on.
    SimWorld::record(world_.runLoopRuns, seconds);
    if (seconds > 0) world_.elapse(seconds);
}

} // namespace platform
