/*
 * Answers display queries and applies mode, arrangement and mirroring changes directly on the
 * display records in the shared world. Each method that touches them holds the world's recursive
 * mutex, so a nested call on the same thread goes through. Lookups by id give an empty, zero or
 * error result for an unknown display. Changes that take effect at once end by notifying the
 * screen observers, which are kept in the world as well.
 */
#include "Platform/Sim/SimDisplays.h"

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

CGError SimDisplays::activeDisplayList(std::vector<DisplayID>& out) {
    Lock lock(world_.mutex);
    out.clear();
    if (world_.displayListFails) return CGError::failure;
    for (auto& d : world_.displays)
        if (d.active) out.push_back(d.id);
    return CGError::success;
}

// Online and active are the same here, so an inactive display is in neither list.
CGError SimDisplays::onlineDisplayList(std::vector<DisplayID>& out) { return activeDisplayList(out); }

DisplayID SimDisplays::mainDisplay() {
    Lock lock(world_.mutex);
    return world_.mainDisplayID();
}

Rect SimDisplays::bounds(DisplayID id) {
    Lock lock(world_.mutex);
    // Comes before the read because setMode() may have left a mode pending.
    world_.settleModes();
    auto* d = world_.display(id);
    return d && d->active ? d->bounds() : Rect{};
}

std::optional<DisplayMode> SimDisplays::currentMode(DisplayID id) {
    Lock lock(world_.mutex);
    world_.settleModes();
    auto* d = world_.display(id);
    // A width of 0 marks a display that has no current mode.
    if (!d || !d->active || d->current.width == 0) return std::nullopt;
    return d->current;
}

std::vector<DisplayMode> SimDisplays::allModes(DisplayID id, bool includeDuplicateLowResolution) {
    Lock lock(world_.mutex);
    std::vector<DisplayMode> out;
    auto* d = world_.display(id);
    if (!d || !d->active) return out;
    for (auto& m : d->modes)
        if (includeDuplicateLowResolution || !m.duplicateLowResolution) out.push_back(m.mode);
    return out;
}

CGError SimDisplays::setMode(DisplayID id, const DisplayMode& mode) {
    Lock lock(world_.mutex);
    auto* d = world_.display(id);
    if (!d || !d->active) return CGError::illegalArgument;
    bool offered = false;
    for (auto& m : d->modes) offered = offered || m.mode == mode;
    if (!offered) return CGError::illegalArgument;
    // Asked only after the mode has proved valid, so a bad request doesn't use up an injected
    // refusal.
    if (SimWorld::consume(d->refuseModeSwitches)) return d->modeSwitchError;
    if (d->modeSwitchDelay > 0) {
        // Success is returned while the old mode is still current: with a delay of 0.5 at time 10
        // the switch is due at 10.5. A further delayed request before then replaces this one.
        d->pendingMode = mode;
        d->pendingModeAt = world_.now() + d->modeSwitchDelay;
    } else {
        d->current = mode;
        world_.notifyScreenParameters();
    }
    return CGError::success;
}

DisplayID SimDisplays::mirrorsDisplay(DisplayID id) {
    Lock lock(world_.mutex);
    auto* d = world_.display(id);
    return d ? d->mirrorOf : 0;
}

bool SimDisplays::isInMirrorSet(DisplayID id) {
    Lock lock(world_.mutex);
    auto* d = world_.display(id);
    if (!d) return false;
    if (d->mirrorOf != 0) return true;
    // The display being mirrored belongs to the set too. If display 2 mirrors 1, then 2 is found
    // by its own mirrorOf and 1 by this search, provided 2 is active.
    for (auto& other : world_.displays)
        if (other.active && other.mirrorOf == id) return true;
    return false;
}

std::uint32_t SimDisplays::vendorNumber(DisplayID id) {
    Lock lock(world_.mutex);
    auto* d = world_.display(id);
    return d ? d->vendor : 0;
}

std::uint32_t SimDisplays::modelNumber(DisplayID id) {
    Lock lock(world_.mutex);
    auto* d = world_.display(id);
    return d ? d->model : 0;
}

std::optional<DisplayConfiguration> SimDisplays::beginConfiguration(CGError* error) {
    Lock lock(world_.mutex);
    if (world_.refuseBegin) {
        if (error) *error = CGError::failure;
        return std::nullopt;
    }
    // Counts only transactions that were granted. The returned value is a plain record of changes,
    // and the displays stay untouched until completeConfiguration().
    ++world_.configurationsBegun;
    if (error) *error = CGError::success;
    return DisplayConfiguration{};
}

CGError SimDisplays::completeConfiguration(const DisplayConfiguration& configuration, ConfigureOption option) {
    Lock lock(world_.mutex);
    // Recorded before the checks, so refused attempts show up as well.
    SimWorld::record(world_.configurationsCompleted, std::pair{configuration, option});
    if (SimWorld::consume(world_.refuseCompletions)) return world_.completionError;
    // A change naming a display that is gone refuses the whole transaction.
    for (auto& [id, origin] : configuration.origins)
        if (!world_.display(id) || !world_.display(id)->active) return CGError::illegalArgument;
    // Mirror changes need only a known display, active or not. Both loops finish before anything
    // is changed, so a refusal leaves no half-applied arrangement.
    for (auto& [id, master] : configuration.mirrors)
        if (!world_.display(id)) return CGError::illegalArgument;
    std::map<DisplayID, Point> origins;
    for (auto& [id, origin] : configuration.origins) origins[id] = {double(origin.x), double(origin.y)};
    world_.setOrigins(origins);
    for (auto& [id, master] : configuration.mirrors) world_.display(id)->mirrorOf = master;
    world_.notifyScreenParameters();
    return CGError::success;
}

std::vector<Screen> SimDisplays::screens() {
    Lock lock(world_.mutex);
    world_.settleModes();
    std::vector<Screen> out;
    for (auto& d : world_.displays) {
        if (!d.active) continue;
        Screen s{d.bounds(), std::nullopt, d.name};
        // A display without a screen number is still listed, so callers must handle its absence.
        if (d.hasScreen) s.screenNumber = d.id;
        out.push_back(std::move(s));
    }
    return out;
}

ObserverToken SimDisplays::observeScreenParameters(std::function<void()> handler) {
    Lock lock(world_.mutex);
    // The counter is shared with the event monitors, so tokens of the two kinds never coincide.
    ObserverToken token = world_.nextID++;
    world_.screenObservers[token] = std::make_shared<std::function<void()>>(std::move(handler));
    return token;
}

void SimDisplays::removeScreenParametersObserver(ObserverToken token) {
    Lock lock(world_.mutex);
    world_.screenObservers.erase(token);
}

} // namespace platform
