/*
 * Answers accessibility calls from the state of a SimWorld instead of from real applications. An
 * element is a process id plus a window id, with 0 for the application itself. Reads, writes and
 * actions first go through reach, which decides whether the target responds and charges the
 * simulated waiting time, and only then touch the app or window. Calls that use the world hold its
 * recursive mutex throughout, and helpers such as reach rely on the caller having taken it.
 */
#include "Platform/Sim/SimAccessibility.h"

#include <algorithm>

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {
constexpr float defaultTimeout = 6;

// Lets setAttributeValue turn away unknown names early. Subrole and title pass here because
// windows have them, but they can only be read: a write falls through to attributeUnsupported.
bool isWindowAttribute(std::string_view a) {
    return a == ax::position || a == ax::size || a == ax::minimized || a == ax::fullScreen || a == ax::main ||
           a == ax::focused || a == ax::subrole || a == ax::title;
}
} // namespace

AXElement SimAccessibility::createApplication(Pid pid) { return {pid, 0}; }

// Checks in order that the process is alive, that it answers in time and that the window is valid.
// With the default timeout of 6, a response delay of 2 costs 2 seconds and succeeds, while a delay
// of 8 costs 6 and gives cannotComplete. On success `app` is not null and a window element names
// an open window of that app, so callers use both without checking again.
AXError SimAccessibility::reach(const AXElement& element, SimWorld::App*& app) {
    app = world_.app(element.pid);
    if (!app || app->terminated) return AXError::invalidUIElement;
    float timeout = defaultTimeout;
    // Looked up by the exact element: a timeout set on an application does not carry over to its
    // windows.
    if (auto it = world_.timeouts.find({element.pid, element.element}); it != world_.timeouts.end())
        timeout = it->second;
    // An app that does not answer at all uses up the whole timeout, just like one that is too
    // slow.
    if (!app->answers || app->responseDelay > timeout) {
        world_.elapse(timeout);
        return AXError::cannotComplete;
    }
    if (app->responseDelay > 0) world_.elapse(app->responseDelay);
    if (!element.isApplication()) {
        auto* w = world_.window(element.element);
        if (!w || w->closed || w->pid != element.pid) return AXError::invalidUIElement;
    }
    return AXError::success;
}

AXError SimAccessibility::copyAttributeValue(const AXElement& element, std::string_view attribute, AXValue& value) {
    Lock lock(world_.mutex);
    // Cleared first, so a failed call leaves an empty value rather than an earlier result.
    value = std::monostate{};
    SimWorld::App* app = nullptr;
    if (auto error = reach(element, app); error != AXError::success) return error;
    if (element.isApplication()) {
        if (attribute == ax::windows) {
            std::vector<AXElement> list;
            for (auto id : app->windows)
                if (!world_.window(id)->closed) list.push_back({app->pid, id});
            value = std::move(list);
        } else if (attribute == ax::focusedWindow || attribute == ax::mainWindow) {
            auto& which = attribute == ax::focusedWindow ? app->focusedWindow : app->mainWindow;
            // The remembered window may have been closed since, which is reported as having no
            // value.
            if (!which || world_.window(*which)->closed) return AXError::noValue;
            value = AXElement{app->pid, *which};
        } else if (attribute == ax::frontmost) {
            value = world_.frontmost == app->pid;
        } else {
            return AXError::attributeUnsupported;
        }
        return AXError::success;
    }
    auto& w = *world_.window(element.element);
    if (attribute == ax::position) value = w.frame.origin;
    else if (attribute == ax::size) value = w.frame.size;
    else if (attribute == ax::minimized) value = w.minimized;
    else if (attribute == ax::fullScreen) value = w.fullScreen;
    else if (attribute == ax::main) value = app->mainWindow == w.id;
    else if (attribute == ax::focused) value = app->focusedWindow == w.id;
    else if (attribute == ax::subrole) value = w.subrole;
    else if (attribute == ax::title) value = w.title;
    else return AXError::attributeUnsupported;
    return AXError::success;
}

AXError SimAccessibility::setAttributeValue(const AXElement& element, std::string_view attribute,
                                            const AXValue& value) {
    Lock lock(world_.mutex);
    SimWorld::App* app = nullptr;
    if (auto error = reach(element, app); error != AXError::success) return error;
    // Recorded once the target is reached but before the value is checked. Writes refused for a
    // wrong type or an unsupported attribute are therefore in the log, while those to an
    // unreachable element are not.
    SimWorld::record(world_.axWrites, SimWorld::AXWrite{element, std::string(attribute), value});
    if (element.isApplication()) {
        if (attribute == ax::frontmost) {
            auto* flag = std::get_if<bool>(&value);
            if (!flag) return AXError::illegalArgument;
            // Writing false succeeds without effect; an app leaves the front here only when
            // another one is brought forward.
            if (!*flag) return AXError::success;
            if (app->refusesFrontmost) return AXError::cannotComplete;
            world_.frontmost = app->pid;
            app->hidden = false;
            // Sent after the state has changed, so whoever reacts to it finds the new frontmost
            // app.
            world_.notifyWorkspace(WorkspaceNotification::didActivate, app->pid);
            return AXError::success;
        }
        if (attribute == ax::focusedWindow) {
            auto* target = std::get_if<AXElement>(&value);
            // The target must be a window known to the world, named under this same process. The
            // application element itself does not qualify unless the world has a window with id 0.
            if (!target || target->pid != app->pid || !world_.window(target->element)) return AXError::illegalArgument;
            app->focusedWindow = target->element;
            return AXError::success;
        }
        return AXError::attributeUnsupported;
    }
    if (!isWindowAttribute(attribute)) return AXError::attributeUnsupported;
    auto& w = *world_.window(element.element);
    if (attribute == ax::position) {
        auto* p = std::get_if<Point>(&value);
        if (!p) return AXError::illegalArgument;
        // The type is checked first, so a wrong type gives illegalArgument even in full screen,
        // where moving and resizing are refused.
        if (w.fullScreen) return AXError::cannotComplete;
        w.frame.origin = *p;
    } else if (attribute == ax::size) {
        auto* s = std::get_if<Size>(&value);
        if (!s) return AXError::illegalArgument;
        if (w.fullScreen) return AXError::cannotComplete;
        Size size = *s;
        // Each side is raised on its own: asking for 300 x 900 with a minimum of 400 x 500 gives
        // 400 x 900. The call still reports success, so a caller has to read the size back to
        // learn what it got.
        if (w.minimumSize) {
            size.width = std::max(size.width, w.minimumSize->width);
            size.height = std::max(size.height, w.minimumSize->height);
        }
        w.frame.size = size;
    } else if (attribute == ax::fullScreen) {
        auto* flag = std::get_if<bool>(&value);
        if (!flag) return AXError::illegalArgument;
        // A configured error comes before the no-change test, so even writing the current state
        // fails.
        if (w.fullScreenWriteError) return *w.fullScreenWriteError;
        if (*flag == w.fullScreen) return AXError::success;
        if (*flag) {
            // Saved before the frame is replaced, so that leaving full screen can put the window
            // back. The display is chosen by the window's centre; if none is found there, the
            // window keeps its frame but still counts as full screen.
            w.frameBeforeFullScreen = w.frame;
            if (auto* d = world_.display(world_.displayAt(w.frame.centre()))) w.frame = d->bounds();
        } else if (w.frameBeforeFullScreen) {
            w.frame = *w.frameBeforeFullScreen;
            w.frameBeforeFullScreen.reset();
        }
        w.fullScreen = *flag;
    } else if (attribute == ax::minimized) {
        auto* flag = std::get_if<bool>(&value);
        if (!flag) return AXError::illegalArgument;
        w.minimized = *flag;
    } else if (attribute == ax::main || attribute == ax::focused) {
        auto* flag = std::get_if<bool>(&value);
        if (!flag) return AXError::illegalArgument;
        // Only true has an effect. Writing false leaves the current main or focused window in
        // place.
        if (*flag) (attribute == ax::main ? app->mainWindow : app->focusedWindow) = w.id;
    } else {
        return AXError::attributeUnsupported;
    }
    return AXError::success;
}

AXError SimAccessibility::performAction(const AXElement& element, std::string_view action) {
    Lock lock(world_.mutex);
    SimWorld::App* app = nullptr;
    // Comes before the action is looked at, so even an unsupported action waits for a slow app.
    if (auto error = reach(element, app); error != AXError::success) return error;
    if (action != ax::raise || element.isApplication()) return AXError::actionUnsupported;
    auto& z = world_.zOrder;
    // The front of the list is the topmost window: raising 7 in 3, 7, 5 gives 7, 3, 5. Focus and
    // the frontmost app are left as they are.
    z.erase(std::remove(z.begin(), z.end(), element.element), z.end());
    z.insert(z.begin(), element.element);
    return AXError::success;
}

AXError SimAccessibility::pid(const AXElement& element, Pid& pid) {
    Lock lock(world_.mutex);
    // Does not go through reach, so it takes no simulated time and works for an app that is not
    // answering.
    if (!world_.app(element.pid)) return AXError::invalidUIElement;
    pid = element.pid;
    return AXError::success;
}

AXError SimAccessibility::setMessagingTimeout(const AXElement& element, float seconds) {
    Lock lock(world_.mutex);
    if (seconds < 0) return AXError::illegalArgument;
    // Zero removes the element's own timeout, and reach then falls back to defaultTimeout.
    if (seconds == 0) world_.timeouts.erase({element.pid, element.element});
    else world_.timeouts[{element.pid, element.element}] = seconds;
    return AXError::success;
}

bool SimAccessibility::isProcessTrusted() {
    Lock lock(world_.mutex);
    return world_.trusted;
}

bool SimAccessibility::isProcessTrustedWithOptions(bool prompt) {
    Lock lock(world_.mutex);
    // Counts a prompt only when trust is lacking; asking does not grant it.
    if (prompt && !world_.trusted) ++world_.trustPrompts;
    return world_.trusted;
}

// The flag is ignored and the result is never nullopt. Windows keep the order of visibleWindows,
// and an app without a name is listed with an empty one.
std::optional<std::vector<WindowInfo>> SimWindowList::onScreenWindows(bool) {
    Lock lock(world_.mutex);
    std::vector<WindowInfo> out;
    for (auto* w : world_.visibleWindows())
        out.push_back({std::uint32_t(w->id), w->layer, w->pid, w->frame, world_.app(w->pid)->name.value_or("")});
    return out;
}

} // namespace platform
