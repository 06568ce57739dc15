/*
 * Answers lock and command requests from the tables of the shared world, under its mutex, without
 * starting any process.
 */
#include "Platform/Sim/SimSystem.h"

#include <algorithm>

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

bool SimSystem::lockScreenImmediate() {
    Lock lock(world_.mutex);
    if (!world_.immediateLockAvailable) return false;
    ++world_.immediateLocks;
    return true;
}

// A path that is not listed fails before anything is recorded. The false in the record tells a
// launch from a run, which stores true.
bool SimSystem::launch(const std::string& path, const std::vector<std::string>& arguments) {
    Lock lock(world_.mutex);
    auto& paths = world_.launchablePaths;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) return false;
    SimWorld::record(world_.commands, SimWorld::Command{path, arguments, false});
    return true;
}

// An empty optional means the path is not launchable; a listed path without a scripted result
// still gets a default result with status 0. The time limit is ignored.
std::optional<CommandResult> SimSystem::run(const std::string& path, const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds) {
    Lock lock(world_.mutex);
    auto& paths = world_.launchablePaths;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) return std::nullopt;
    SimWorld::record(world_.commands, SimWorld::Command{path, arguments, true});
    auto it = world_.commandResults.find(path);
    return it == world_.commandResults.end() ? CommandResult{"", 0} : it->second;
}

} // namespace platform
