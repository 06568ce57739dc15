#include "Platform/X11/X11Accessibility.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace platform {

using namespace std::chrono_literals;

namespace {

constexpr float defaultTimeout = 6;
// Window managers apply a request within a few milliseconds; one that has not within this is
// taken to have refused it.
constexpr auto readBackBound = 250ms;
constexpr auto readBackStep = 3ms;
// A frame unchanged for this long after it moved is where the window manager put it.
constexpr int stableReads = 5;
constexpr double tolerance = 1;
constexpr std::size_t maxTimeouts = 1024;

bool near(double a, double b) { return std::abs(a - b) <= tolerance; }

std::string_view subroleOf(const ClientFacts& f) {
    if (f.dialog) return ax::dialog;
    if (f.normal) return ax::standardWindow;
    if (f.utility) return "AXFloatingWindow";
    return "AXUnknown";
}

} // namespace

X11Clients::Deadline X11Accessibility::deadline(const AXElement& element) {
    float seconds = defaultTimeout;
    {
        std::lock_guard guard(lock_);
        if (auto found = timeouts_.find({element.pid, element.element}); found != timeouts_.end()) seconds = found->second;
    }
    const auto asked = std::chrono::milliseconds(std::int64_t(seconds * 1000));
    return std::clamp<std::chrono::milliseconds>(asked, 1ms, XConnection::kReplyDeadline);
}

AXError X11Accessibility::reach(const AXElement& element, Reached& reached) {
    if (element.pid <= 0) return AXError::invalidUIElement;
    if (clients_->connection().broken()) return AXError::cannotComplete;
    const auto limit = deadline(element);
    const auto stacking = clients_->stacking(limit);
    reached.active = clients_->activeWindow(limit);
    for (auto& f : clients_->facts(stacking, limit)) {
        if (f.pid != element.pid || f.dock || f.desktop) continue;
        if (f.window == element.element) reached.window = f;
        reached.windows.push_back(std::move(f));
    }
    if (reached.windows.empty()) return AXError::invalidUIElement;
    if (!element.isApplication() && !reached.window) return AXError::invalidUIElement;
    return AXError::success;
}

std::optional<xcb_window_t> X11Accessibility::mainWindow(const Reached& reached) {
    for (auto& f : reached.windows)
        if (!f.hidden) return f.window;
    if (reached.windows.empty()) return std::nullopt;
    return reached.windows.front().window;
}

AXError X11Accessibility::copyAttributeValue(const AXElement& element, std::string_view attribute, AXValue& value) {
    value = std::monostate{};
    Reached r;
    if (const auto error = reach(element, r); error != AXError::success) return error;
    const auto main = mainWindow(r);
    const bool ownsActive = std::any_of(r.windows.begin(), r.windows.end(), [&](auto& f) { return f.window == r.active; });
    if (element.isApplication()) {
        if (attribute == ax::windows) {
            std::vector<AXElement> list;
            for (auto& f : r.windows) list.push_back({element.pid, f.window});
            value = std::move(list);
        } else if (attribute == ax::focusedWindow || attribute == ax::mainWindow) {
            const auto which = attribute == ax::focusedWindow && ownsActive ? std::optional(r.active) : main;
            if (!which) return AXError::noValue;
            value = AXElement{element.pid, *which};
        } else if (attribute == ax::frontmost) {
            value = ownsActive;
        } else {
            return AXError::attributeUnsupported;
        }
        return AXError::success;
    }
    const auto& f = *r.window;
    if (attribute == ax::position || attribute == ax::size) {
        const auto frame = clients_->frame(f.window, deadline(element));
        if (!frame) return AXError::cannotComplete;
        if (attribute == ax::position) value = frame->origin;
        else value = frame->size;
    } else if (attribute == ax::minimized) {
        value = f.hidden;
    } else if (attribute == ax::fullScreen) {
        value = f.fullScreen;
    } else if (attribute == ax::main) {
        value = main == f.window;
    } else if (attribute == ax::focused) {
        value = r.active == f.window;
    } else if (attribute == ax::subrole) {
        value = std::string(subroleOf(f));
    } else if (attribute == ax::title) {
        value = clients_->title(f.window, deadline(element)).value_or("");
    } else {
        return AXError::attributeUnsupported;
    }
    return AXError::success;
}

void X11Accessibility::awaitFrame(const AXElement& element, const Rect& before, std::optional<Point> origin,
                                  std::optional<Size> size) {
    const auto window = xcb_window_t(element.element);
    const auto until = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(readBackBound, deadline(element));
    std::optional<Rect> last;
    int unchanged = 0;
    while (std::chrono::steady_clock::now() < until) {
        const auto now = clients_->frame(window, deadline(element));
        if (!now) return;
        const bool placed = !origin || (near(now->minX(), origin->x) && near(now->minY(), origin->y));
        const bool sized = !size || (near(now->width(), size->width) && near(now->height(), size->height));
        if (placed && sized) return;
        unchanged = last && *last == *now ? unchanged + 1 : 0;
        if (*now != before && unchanged >= stableReads) return;
        last = now;
        std::this_thread::sleep_for(readBackStep);
    }
}

void X11Accessibility::awaitState(const AXElement& element, bool hidden, bool fullScreen, bool wantHidden) {
    const auto window = xcb_window_t(element.element);
    const auto until = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(readBackBound, deadline(element));
    while (std::chrono::steady_clock::now() < until) {
        const auto f = clients_->facts({window}, deadline(element));
        if (f.empty()) return;
        if (wantHidden ? f.front().hidden == hidden : f.front().fullScreen == fullScreen) return;
        std::this_thread::sleep_for(readBackStep);
    }
}

AXError X11Accessibility::setAttributeValue(const AXElement& element, std::string_view attribute,
                                            const AXValue& value) {
    Reached r;
    if (const auto error = reach(element, r); error != AXError::success) return error;
    const auto* flag = std::get_if<bool>(&value);
    if (element.isApplication()) {
        if (attribute == ax::frontmost) {
            if (!flag) return AXError::illegalArgument;
            if (!*flag) return AXError::success;
            const auto main = mainWindow(r);
            return main && clients_->activate(*main) ? AXError::success : AXError::cannotComplete;
        }
        if (attribute == ax::focusedWindow) {
            const auto* target = std::get_if<AXElement>(&value);
            if (!target || target->pid != element.pid ||
                std::none_of(r.windows.begin(), r.windows.end(), [&](auto& f) { return f.window == target->element; }))
                return AXError::illegalArgument;
            return clients_->activate(xcb_window_t(target->element)) ? AXError::success : AXError::cannotComplete;
        }
        return AXError::attributeUnsupported;
    }
    const auto window = r.window->window;
    if (attribute == ax::position || attribute == ax::size) {
        const auto* point = std::get_if<Point>(&value);
        const auto* size = std::get_if<Size>(&value);
        if (attribute == ax::position ? point == nullptr : size == nullptr) return AXError::illegalArgument;
        if (point && (!std::isfinite(point->x) || !std::isfinite(point->y) || std::abs(point->x) > 1e6 ||
                      std::abs(point->y) > 1e6))
            return AXError::illegalArgument;
        if (size && (!std::isfinite(size->width) || !std::isfinite(size->height))) return AXError::illegalArgument;
        if (r.window->fullScreen) return AXError::cannotComplete;
        const auto before = clients_->frame(window, deadline(element));
        if (!before) return AXError::cannotComplete;
        const auto origin = point ? std::optional(*point) : std::nullopt;
        const auto wanted = size ? std::optional(*size) : std::nullopt;
        if (!clients_->moveResizeFrame(window, origin, wanted, deadline(element))) return AXError::cannotComplete;
        awaitFrame(element, *before, origin, wanted);
        return AXError::success;
    }
    if (attribute == ax::minimized || attribute == ax::fullScreen || attribute == ax::main || attribute == ax::focused) {
        if (!flag) return AXError::illegalArgument;
        if (attribute == ax::minimized) {
            if (*flag == r.window->hidden) return AXError::success;
            // A pager shows an iconified window again by activating it.
            if (!(*flag ? clients_->iconify(window) : clients_->activate(window))) return AXError::cannotComplete;
            awaitState(element, *flag, false, true);
        } else if (attribute == ax::fullScreen) {
            if (*flag == r.window->fullScreen) return AXError::success;
            if (!clients_->setFullScreen(window, *flag)) return AXError::cannotComplete;
            awaitState(element, false, *flag, false);
        } else if (*flag && !clients_->activate(window)) {
            return AXError::cannotComplete;
        }
        return AXError::success;
    }
    return AXError::attributeUnsupported;
}

AXError X11Accessibility::performAction(const AXElement& element, std::string_view action) {
    if (action != ax::raise || element.isApplication()) return AXError::actionUnsupported;
    Reached r;
    if (const auto error = reach(element, r); error != AXError::success) return error;
    return clients_->activate(r.window->window) ? AXError::success : AXError::cannotComplete;
}

AXError X11Accessibility::pid(const AXElement& element, Pid& pid) {
    if (element.pid <= 0) return AXError::invalidUIElement;
    pid = element.pid;
    return AXError::success;
}

AXError X11Accessibility::setMessagingTimeout(const AXElement& element, float seconds) {
    if (!(seconds >= 0)) return AXError::illegalArgument;
    // Time-outs of windows long closed are dropped now and then, so the table stays small.
    std::vector<xcb_window_t> alive;
    if (timeoutCount_.load() > maxTimeouts) alive = clients_->clientList();
    std::lock_guard guard(lock_);
    if (!alive.empty() || timeouts_.size() > maxTimeouts)
        std::erase_if(timeouts_, [&](const auto& entry) {
            return entry.first.second != 0 && std::find(alive.begin(), alive.end(), entry.first.second) == alive.end();
        });
    if (seconds == 0) timeouts_.erase({element.pid, element.element});
    else timeouts_[{element.pid, element.element}] = seconds;
    timeoutCount_ = timeouts_.size();
    return AXError::success;
}

} // namespace platform
