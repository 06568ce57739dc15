/*
 * Grants and releases power assertions in the world's table, with one flag that makes new requests
 * fail.
 */
#include "Platform/Sim/SimPower.h"

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

// Only a display-sleep assertion at the "on" level is accepted. The id is written on success
// alone.
IOReturn SimPower::createAssertion(std::string_view type, std::uint32_t level, std::string_view name,
                                   IOPMAssertionID& id) {
    Lock lock(world_.mutex);
    if (world_.assertionsFail || type != assertionType::preventUserIdleDisplaySleep || level != kIOPMAssertionLevelOn)
        return kIOReturnError;
    id = world_.nextAssertion++;
    world_.assertions[id] = std::string(name);
    return kIOReturnSuccess;
}

IOReturn SimPower::releaseAssertion(IOPMAssertionID id) {
    Lock lock(world_.mutex);
    return world_.assertions.erase(id) ? kIOReturnSuccess : kIOReturnError;
}

// Draws from the same id counter but adds no live assertion, so releasing this id returns an
// error.
IOReturn SimPower::declareUserActivity(std::string_view name, IOPMUserActiveType type, IOPMAssertionID& id) {
    Lock lock(world_.mutex);
    if (world_.assertionsFail) return kIOReturnError;
    id = world_.nextAssertion++;
    SimWorld::record(world_.userActivity, std::pair{std::string(name), type});
    return kIOReturnSuccess;
}

} // namespace platform
