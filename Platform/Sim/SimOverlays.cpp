/*
 * Keeps overlays as entries in the world's curtain list; the identifier returned by show is the
 * key for the other calls.
 */
#include "Platform/Sim/SimOverlays.h"

#include <algorithm>

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

std::int32_t SimOverlays::shieldingWindowLevel() { return 2147483628; }

OverlayID SimOverlays::show(const OverlayWindow& window) {
    Lock lock(world_.mutex);
    OverlayID id = world_.nextID++;
    world_.curtains.push_back({id, window});
    return id;
}

void SimOverlays::orderOut(OverlayID overlay) {
    Lock lock(world_.mutex);
    auto& cs = world_.curtains;
    cs.erase(std::remove_if(cs.begin(), cs.end(), [&](auto& c) { return c.id == overlay; }), cs.end());
}

// Looked up afresh on each call, so the answer follows display changes. It is empty for a removed
// overlay or a display without a screen.
std::optional<DisplayID> SimOverlays::screenOf(OverlayID overlay) {
    Lock lock(world_.mutex);
    for (auto& c : world_.curtains) {
        if (c.id != overlay) continue;
        DisplayID id = world_.displayAt(c.window.frame.centre());
        auto* d = world_.display(id);
        if (!d || !d->hasScreen) return std::nullopt;
        return id;
    }
    return std::nullopt;
}

} // namespace platform
