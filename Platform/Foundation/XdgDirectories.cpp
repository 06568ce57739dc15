/*
 * Finds the user's base folders from the environment, taking a variable only when its value starts
 * with a slash. The three XDG lookups share fromVariable, which calls home() for the default;
 * home() goes from HOME to the password database and last to the root folder, so its result is
 * absolute.
 */
#include "Platform/Foundation/XdgDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform::xdg {
namespace {

std::filesystem::path fromVariable(const char* name, const std::filesystem::path& fallback) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') return value;
    return home() / fallback;
}

} // namespace

std::filesystem::path home() {
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') return value;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 for no fixed limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "/";
}

std::filesystem::path dataHome() { return fromVariable("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path configHome() { return fromVariable("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path stateHome() { return fromVariable("XDG_STATE_HOME", ".local/state"); }

} // namespace platform::xdg
