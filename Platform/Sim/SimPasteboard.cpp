/*
 * Reads and writes the world's map from type to data, the same one a scripted copy by a person
 * fills, so both sides see each other's changes through the change count.
 */
#include "Platform/Sim/SimPasteboard.h"

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

std::int64_t SimPasteboard::changeCount() {
    Lock lock(world_.mutex);
    return world_.changeCount;
}

std::vector<std::string> SimPasteboard::types() {
    Lock lock(world_.mutex);
    std::vector<std::string> out;
    for (auto& [type, data] : world_.pasteboard) out.push_back(type);
    return out;
}

std::optional<std::string> SimPasteboard::stringForType(std::string_view type) {
    Lock lock(world_.mutex);
    auto it = world_.pasteboard.find(std::string(type));
    if (it == world_.pasteboard.end()) return std::nullopt;
    return it->second;
}

std::int64_t SimPasteboard::clearContents() {
    Lock lock(world_.mutex);
    world_.pasteboard.clear();
    return ++world_.changeCount;
}

// Replaces data already stored for the type and leaves the change count alone; only clearing
// raises it.
bool SimPasteboard::setString(std::string_view text, std::string_view type) {
    Lock lock(world_.mutex);
    world_.pasteboard[std::string(type)] = std::string(text);
    return true;
}

} // namespace platform
