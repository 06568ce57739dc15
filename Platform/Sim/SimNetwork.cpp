/*
 * Answers each query with a copy of the world's injected data, made under its mutex, so a result
 * already returned does not follow later changes.
 */
#include "Platform/Sim/SimNetwork.h"

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

std::optional<std::vector<InterfaceAddress>> SimNetwork::addresses() {
    Lock lock(world_.mutex);
    return world_.interfaceAddresses;
}

std::vector<PhysicalInterface> SimNetwork::physicalInterfaces() {
    Lock lock(world_.mutex);
    return world_.physicalInterfaces;
}

std::map<std::string, std::array<std::uint8_t, 6>> SimNetwork::permanentAddresses() {
    Lock lock(world_.mutex);
    return world_.permanentAddresses;
}

} // namespace platform
