#include "Host/Display/BroughtWindows.h"

#include "Host/Display/DisplayArrangement.h"
#include "Host/Display/PlatformGeometry.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Foundation/Saturating.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Clock.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace host {

using namespace platform;
using lynt::LyntLog;

namespace {

std::string wholePoints(double value) { return std::to_string(saturatingTruncate<long long>(value)); }

// A window only partly on the virtual display goes back only when no real display holds at least
// as much of it.
bool mostlyOnVirtual(const lynt::Rect& window, const lynt::Rect& virtualBounds) {
    if (virtualBounds.contains(window.center())) return true;
    const auto onVirtual = virtualBounds.intersection(window);
    if (!onVirtual || onVirtual->isEmpty()) return false;
    const double area = onVirtual->width() * onVirtual->height();
    for (auto id : DisplayArrangement::activeDisplays()) {
        const auto bounds = toLynt(desktop().displays->bounds(id));
        if (bounds == virtualBounds) continue;
        if (auto onReal = bounds.intersection(window); onReal && onReal->width() * onReal->height() >= area)
            return false;
    }
    return true;
}

} // namespace

bool BroughtWindows::contains(const Window& window) const {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.window == window; });
}

int BroughtWindows::putBack(const lynt::Rect& from) {
    const auto taken = std::move(entries);
    entries.clear();
    if (from.width() <= 1) return 0;
    const auto& clock = *desktop().clock;
    const auto deadline = clock.now() + std::chrono::seconds(1);
    int count = 0;
    for (auto& entry : taken) {
        // Unresponsive applications cost their messaging time-out each; the rest are forgotten.
        if (clock.now() >= deadline) break;
        const auto current = WindowMover::frame(entry.window);
        if (!current || !mostlyOnVirtual(*current, from)) continue;
        if (WindowMover::boolValue(entry.window, ax::minimized) || WindowMover::boolValue(entry.window, ax::fullScreen))
            continue;
        if (entry.frame) WindowMover::setFrame(*entry.frame, entry.window);
        else WindowMover::move(entry.window, toLynt(desktop().displays->bounds(desktop().displays->mainDisplay())));
        const auto shown = WindowMover::frame(entry.window).value_or(entry.frame.value_or(*current));
        LyntLog::info("host: put " + WindowMover::appName(entry.window) + " back to " + wholePoints(shown.minX()) + "," +
                      wholePoints(shown.minY()) + " " + wholePoints(shown.width()) + "x" + wholePoints(shown.height()) +
                      " at session end");
        ++count;
    }
    return count;
}

} // namespace host
