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
    // No session bus: an address where none listens. Left unset, libdbus (under Qt) would
    // autolaunch one on the test's X display, forking from a thread; a sanitized host's child can
    // then hang before its exec, and the host with it.
    variables_.push_back(std::make_unique<ScopedVariable>("DBUS_SESSION_BUS_ADDRESS",
                                                          ("unix:path=" + (runtimeFolder() / "no-bus").string()).c_str()));
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"})
        variables_.push_back(std::make_unique<ScopedVariable>(name, nullptr));
}

std::string HostHome::log() const { return readFile(folder_ / "state" / "OvalisHost" / "host.log"); }

} // namespace testsupport
