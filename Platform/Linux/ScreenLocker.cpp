#include "Platform/Linux/ScreenLocker.h"

#include "Platform/Linux/CommandRunner.h"
#include "Platform/Linux/DBusConnection.h"

#include <unistd.h>

namespace platform {

std::string ScreenLocker::program(const std::string& name) {
    // Fixed folders, not PATH: the host does not run whatever a PATH entry puts first.
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

bool ScreenLocker::run(const std::string& name, const std::vector<std::string>& arguments) {
    const std::string path = program(name);
    if (path.empty()) return false;
    std::optional<CommandResult> result;
    if (display_.empty()) {
        result = CommandRunner::run(path, arguments, stepLimit);
    } else {
        std::vector<std::string> withDisplay{"DISPLAY=" + display_, path};
        withDisplay.insert(withDisplay.end(), arguments.begin(), arguments.end());
        result = CommandRunner::run("/usr/bin/env", withDisplay, stepLimit);
    }
    return result && result->exitStatus == 0;
}

bool ScreenLocker::call(DBusConnection& bus, const std::string& service, const std::string& path,
                        const std::string& interface) {
    if (!bus.nameHasOwner(service, stepLimit)) return false;
    return bus.call(service, path, interface, "Lock", {}, stepLimit).ok;
}

bool ScreenLocker::lock() {
    if (run("loginctl", {"lock-session"})) return true;
    if (auto bus = DBusConnection::openSessionBus()) {
        if (call(*bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver") ||
            call(*bus, "org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver") ||
            call(*bus, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"))
            return true;
    }
    return run("xdg-screensaver", {"lock"}) || run("xscreensaver-command", {"-lock"});
}

} // namespace platform
