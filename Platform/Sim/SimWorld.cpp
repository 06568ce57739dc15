/*
 * Holds the lookups, geometry and notifications that the simulated services share. The functions
 * here take no lock themselves; the services call them with the world's mutex held. Notifications
 * are not delivered in place: they are queued through postMain with weak references to the
 * handlers, so removing an observer also silences calls already queued.
 */
#include "Platform/Sim/SimWorld.h"

namespace platform {

// The pointer refers into the display list, so it must not be kept across adding or removing
// displays.
SimWorld::Display* SimWorld::display(DisplayID id) {
    for (auto& d : displays)
        if (d.id == id) return &d;
    return nullptr;
}

SimWorld::App* SimWorld::app(Pid pid) {
    for (auto& a : apps)
        if (a.pid == pid) return &a;
    return nullptr;
}

SimWorld::Window* SimWorld::window(std::uint64_t id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : &it->second;
}

std::vector<const SimWorld::Window*> SimWorld::visibleWindows() {
    std::vector<const Window*> out;
    for (auto id : zOrder) {
        auto* w = window(id);
        auto* a = w ? app(w->pid) : nullptr;
        // Windows whose application is unknown are left out too, and the order of zOrder is kept.
        if (w && a && !w->closed && !w->minimized && !a->hidden && !a->terminated) out.push_back(w);
    }
    return out;
}

DisplayID SimWorld::mainDisplayID() {
    DisplayID first = 0;
    for (auto& d : displays) {
        if (!d.active) continue;
        // An active display at the origin wins wherever it stands in the list. Otherwise the first
        // active one is taken, or 0 if there is none.
        if (d.origin == Point{0, 0}) return d.id;
        if (first == 0) first = d.id;
    }
    return first;
}

DisplayID SimWorld::displayAt(Point p) {
    for (auto& d : displays)
        if (d.active && d.bounds().contains(p)) return d.id;
    return 0;
}

// Windows travel with their display. Moving a display from 1920, 0 to -1920, 0 shifts it by -3840,
// so a window at 2000, 100 lands at -1840, 100. Unknown display IDs are ignored, and no
// notification is sent from here.
void SimWorld::setOrigins(const std::map<DisplayID, Point>& origins) {
    std::map<std::uint64_t, DisplayID> on;
    // Each window's display is determined before any origin changes; afterwards its centre could
    // fall on another display or on none.
    for (auto& [id, w] : windows)
        if (!w.closed) on[id] = displayAt(w.frame.centre());
    std::map<DisplayID, Point> shift;
    for (auto& [id, origin] : origins) {
        auto* d = display(id);
        if (!d) continue;
        shift[id] = {origin.x - d->origin.x, origin.y - d->origin.y};
        d->origin = origin;
    }
    for (auto& [id, displayID] : on) {
        auto it = shift.find(displayID);
        if (it == shift.end()) continue;
        auto& w = windows[id];
        w.frame.origin = {w.frame.origin.x + it->second.x, w.frame.origin.y + it->second.y};
        // The saved frame moves as well, so that it stays on the same display as the window.
        if (w.frameBeforeFullScreen)
            w.frameBeforeFullScreen->origin = {w.frameBeforeFullScreen->origin.x + it->second.x,
                                               w.frameBeforeFullScreen->origin.y + it->second.y};
    }
}

void SimWorld::settleModes() {
    // Without a clock the time counts as 0. A pending mode takes effect as soon as its time is
    // reached, equality included.
    double t = now ? now() : 0;
    for (auto& d : displays) {
        if (d.pendingMode && t >= d.pendingModeAt) {
            d.current = *d.pendingMode;
            d.pendingMode.reset();
        }
    }
}

RunningApplication SimWorld::describe(const App& a) const {
    return {a.pid, a.bundleID, a.name, a.policy, frontmost == a.pid, a.hidden, a.terminated};
}

namespace {
// Queues a call of every handler; one removed meanwhile is not called.
void postEach(SimWorld& world, const std::map<ObserverToken, std::shared_ptr<std::function<void()>>>& handlers) {
    for (auto& [token, handler] : handlers) {
        std::weak_ptr<std::function<void()>> weak = handler;
        world.postMain([weak] {
            // Locking the pointer keeps the handler alive during its own call, even if it removes
            // itself.
            if (auto h = weak.lock()) (*h)();
        });
    }
}
} // namespace

void SimWorld::notifyScreenParameters() { postEach(*this, screenObservers); }

void SimWorld::notifyWillTerminate() { postEach(*this, terminateObservers); }

void SimWorld::notifyWorkspace(WorkspaceNotification name, Pid pid) {
    std::optional<RunningApplication> info;
    // The description is taken now, so observers see the application as it was when the
    // notification was queued. For an unknown process they get an empty one.
    if (App* a = app(pid)) info = describe(*a);
    for (auto& [token, entry] : workspaceObservers) {
        if (entry.first != name) continue;
        std::weak_ptr<Workspace::Observer> weak = entry.second;
        postMain([weak, name, info] {
            if (auto observer = weak.lock()) (*observer)(name, info);
        });
    }
}

void SimWorld::deliverEvent(const CGEvent& event) {
    // Events go to the frontmost application: this process's local monitors see them when it is
    // in front, every other process's (the global monitors) otherwise.
    bool toSelf = frontmost && *frontmost == ownPid;
    NSEventRecord record{event.type, event};
    for (auto& m : monitors) {
        // With no frontmost application toSelf is false, so the event goes to global monitors
        // whose mask includes its type.
        if (m.local != toSelf || !(m.mask & eventMaskBit(event.type))) continue;
        if (m.local) {
            std::weak_ptr<EventSystem::LocalHandler> weak = m.localHandler;
            postMain([weak, record] {
                // The local handler's result is discarded, so it cannot alter or stop the event
                // for other monitors.
                if (auto handler = weak.lock()) (void)(*handler)(record);
            });
        } else {
            std::weak_ptr<EventSystem::GlobalHandler> weak = m.global;
            postMain([weak, record] {
                if (auto handler = weak.lock()) (*handler)(record);
            });
        }
    }
}

// A positive counter is used up, a negative one never runs out: 2 gives true, true, then false,
// while -1 stays at -1 and gives true each time.
bool SimWorld::consume(int& counter) {
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

} // namespace platform
