#include "Tests/Support/HostHome.h"

#include "Platform/Foundation/Folders.h"
#include "Tests/Support/FileContents.h"

namespace testsupport {

std::filesystem::path hostBinary() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "Host" / "LyntHost";
}

HostHome::HostHome() {
    platform::createFolders(runtimeFolder());
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"HOME", path()},
        {"XDG_CONFIG_HOME", folder_ / "config"},
        {"XDG_DATA_HOME", folder_ / "data"},
        {"XDG_STATE_HOME", folder_ / "state"},
        {"XDG_CACHE_HOME", folder_ / "cache"},
        {"XDG_RUNTIME_DIR", runtimeFolder()},
    };
    for (const auto& [name, value] : folders) variables_.push_back(std::make_unique<ScopedVariable>(name, value.c_str()));
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"})
        variables_.push_back(std::make_unique<ScopedVariable>(name, nullptr));
}

std::string HostHome::log() const { return readFile(folder_ / "state" / "OvalisHost" / "host.log"); }

} // namespace testsupport
