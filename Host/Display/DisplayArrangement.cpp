#include "Host/Display/DisplayArrangement.h"

#include "Host/Display/PlatformGeometry.h"
#include "Platform/Foundation/Saturating.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Queue.h"

#include <algorithm>
#include <memory>

namespace host {

using namespace platform;
using namespace std::chrono_literals;

namespace {

DisplayServices& displays() { return *desktop().displays; }

void configureOrigin(DisplayConfiguration& config, DisplayID display, lynt::Point origin) {
    config.configureOrigin(display, saturatingTruncate<std::int32_t>(origin.x),
                           saturatingTruncate<std::int32_t>(origin.y));
}

bool isActive(const std::vector<DisplayID>& active, DisplayID display) {
    return std::find(active.begin(), active.end(), display) != active.end();
}

void check(std::shared_ptr<const Arrangement> saved, TimePoint deadline, std::shared_ptr<std::function<void()>> action) {
    auto& queue = *desktop().mainQueue;
    if (DisplayArrangement::holds(*saved) || desktop().clock->now() >= deadline) {
        queue.asyncAfter(200ms, Task([action] { (*action)(); }));
        return;
    }
    queue.asyncAfter(100ms, Task([saved, deadline, action] { check(saved, deadline, action); }));
}

} // namespace

std::vector<DisplayID> DisplayArrangement::activeDisplays() {
    std::vector<DisplayID> ids;
    if (displays().activeDisplayList(ids) != CGError::success) return {};
    return ids;
}

Arrangement DisplayArrangement::currentOrigins() {
    Arrangement origins;
    for (auto id : activeDisplays()) origins[id] = toLynt(displays().bounds(id).origin);
    return origins;
}

bool DisplayArrangement::makeMain(DisplayID display) {
    const auto target = toLynt(displays().bounds(display).origin);
    if (target == lynt::Point{0, 0}) return true;
    auto config = displays().beginConfiguration();
    if (!config) return false;
    // Every display moves by the same offset, so the arrangement keeps its shape.
    for (auto id : activeDisplays()) {
        // Origins still read as before here, since the configuration takes effect only on
        // completion. With displays at (0, 0) and (1440, 0), making the second main gives a target
        // of (1440, 0): the first goes to (-1440, 0) and the second to (0, 0).
        auto origin = toLynt(displays().bounds(id).origin);
        configureOrigin(*config, id, {origin.x - target.x, origin.y - target.y});
    }
    return displays().completeConfiguration(*config, ConfigureOption::forSession) == CGError::success;
}

void DisplayArrangement::restoreOrigins(const Arrangement& saved) {
    const auto active = activeDisplays();
    Arrangement present;
    for (auto& [id, origin] : saved)
        if (isActive(active, id)) present[id] = origin;
    // With none of the saved displays active there is nothing to move, so no transaction is
    // opened.
    if (present.empty()) return;
    auto config = displays().beginConfiguration();
    if (!config) return;
    for (auto& [id, origin] : present) configureOrigin(*config, id, origin);
    (void)displays().completeConfiguration(*config, ConfigureOption::forSession);
}

bool DisplayArrangement::holds(const Arrangement& saved) {
    const auto active = activeDisplays();
    for (auto& [id, origin] : saved)
        if (isActive(active, id) && toLynt(displays().bounds(id).origin) != origin) return false;
    // Also reached when nothing was saved or no saved display is active, so an empty arrangement
    // always holds.
    return true;
}

void DisplayArrangement::whenArranged(Arrangement saved, TimePoint deadline, std::function<void()> action) {
    check(std::make_shared<const Arrangement>(std::move(saved)), deadline,
          std::make_shared<std::function<void()>>(std::move(action)));
}

} // namespace host
