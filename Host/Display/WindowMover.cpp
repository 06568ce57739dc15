#include "Host/Display/WindowMover.h"

#include "Host/Display/PlatformGeometry.h"
#include "Platform/Desktop/Desktop.h"

#include <algorithm>

namespace host {

using namespace platform;

namespace {

Accessibility& ax() { return *desktop().accessibility; }

std::optional<Window> elementAttribute(const AXElement& element, std::string_view attribute) {
    AXValue value;
    if (ax().copyAttributeValue(element, attribute, value) != AXError::success) return std::nullopt;
    if (auto* window = std::get_if<AXElement>(&value)) return *window;
    return std::nullopt;
}

} // namespace

std::vector<Window> WindowMover::windows(Pid pid) {
    AXValue value;
    if (ax().copyAttributeValue(ax().createApplication(pid), ax::windows, value) != AXError::success) return {};
    if (auto* list = std::get_if<std::vector<AXElement>>(&value)) return *list;
    return {};
}

std::optional<Window> WindowMover::frontWindow(Pid pid) {
    auto app = ax().createApplication(pid);
    // Falls through when the request fails and also when the value is not an element.
    if (auto window = elementAttribute(app, ax::focusedWindow)) return window;
    if (auto window = elementAttribute(app, ax::mainWindow)) return window;
    auto all = windows(pid);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<lynt::Rect> WindowMover::frame(const Window& window) {
    AXValue position, size;
    // Position and size are separate requests; if either fails there is no result, never half a
    // frame.
    if (ax().copyAttributeValue(window, ax::position, position) != AXError::success) return std::nullopt;
    if (ax().copyAttributeValue(window, ax::size, size) != AXError::success) return std::nullopt;
    auto* p = std::get_if<Point>(&position);
    auto* s = std::get_if<Size>(&size);
    if (!p || !s) return std::nullopt;
    return toLynt(Rect{*p, *s});
}

bool WindowMover::boolValue(const Window& element, std::string_view attribute) {
    AXValue value;
    if (ax().copyAttributeValue(element, attribute, value) != AXError::success) return false;
    auto* flag = std::get_if<bool>(&value);
    return flag && *flag;
}

void WindowMover::setFrame(const lynt::Rect& frame, const Window& window) {
    const AXValue position = toPlatform(frame.origin);
    ax().setAttributeValue(window, ax::position, position);
    ax().setAttributeValue(window, ax::size, AXValue(toPlatform(frame.size)));
    ax().setAttributeValue(window, ax::position, position);
}

// For a 1000 by 800 rectangle at 0,0, a 1200 by 600 window is asked to become 984 by 600 at 8,32;
// a 400 by 300 window keeps its size and goes to 300,32.
void WindowMover::move(const Window& window, const lynt::Rect& into) {
    auto current = frame(window);
    if (!current) return;
    const double w = std::min(into.width() - 16, current->width());
    const double h = std::min(into.height() - 32 - 8, current->height());
    const double x = into.minX() + std::max((into.width() - w) * 0.5, 8.0);
    const double y = into.minY() + 32;
    setFrame({x, y, w, h}, window);

    // The write results say nothing here, so the frame is read again to learn which size the
    // application really took.
    auto after = frame(window);
    if (!after) return;
    const bool tooWide = after->width() > into.width() - 16;
    // The height may exceed the requested limit by the 8 points of bottom margin: in an 800 point
    // rectangle 760 is the most requested, but up to 768 is accepted.
    if (!tooWide && after->height() <= into.height() - 32) return;
    // The application kept a size that does not fit: place its top-left corner in view.
    ax().setAttributeValue(window, ax::position, AXValue(Point{tooWide ? into.minX() : after->minX(), y}));
}

std::vector<Window> WindowMover::windowsOn(const lynt::Rect& rect) {
    const Pid self = desktop().workspace->currentProcessIdentifier();
    std::vector<Window> result;
    for (auto& app : desktop().workspace->runningApplications()) {
        if (app.activationPolicy != ActivationPolicy::regular || app.pid == self) continue;
        for (auto& window : windows(app.pid)) {
            if (boolValue(window, ax::minimized) || boolValue(window, ax::fullScreen)) continue;
            auto f = frame(window);
            if (f && rect.contains(f->center())) result.push_back(window);
        }
    }
    return result;
}

std::string WindowMover::appName(const Window& window) {
    Pid pid = 0;
    if (ax().pid(window, pid) == AXError::success) {
        for (auto& app : desktop().workspace->runningApplications())
            if (app.pid == pid && app.localizedName) return *app.localizedName;
    }
    return "pid " + std::to_string(pid);
}

// The pid must be that of the window's owner, because the last request goes to that application's
// element. Each request is sent whatever became of the one before.
void WindowMover::makeMain(const Window& window, Pid pid) {
    ax().performAction(window, ax::raise);
    ax().setAttributeValue(window, ax::main, AXValue(true));
    ax().setAttributeValue(window, ax::focused, AXValue(true));
    ax().setAttributeValue(ax().createApplication(pid), ax::focusedWindow, AXValue(window));
}

} // namespace host
