#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class DBusConnection;

// Locks the desktop at once through whatever locker runs: logind (`loginctl lock-session`, which
// GNOME, KDE, xss-lock and light-locker obey), the session bus's org.freedesktop.ScreenSaver and
// org.gnome.ScreenSaver, then `xdg-screensaver lock` and `xscreensaver-command -lock`. Each step
// has a time limit; programs are run by absolute path, never through a shell.
class ScreenLocker {
public:
    static constexpr std::chrono::milliseconds stepLimit{3000};

    // `display`: the X display the lockers serve (empty: this process's DISPLAY).
    explicit ScreenLocker(std::string display = {}) : display_(std::move(display)) {}

    // True once one locker said it locked; false when none could.
    bool lock();

    // The absolute path of a locker program in the system's folders; empty when it is not installed.
    static std::string program(const std::string& name);

private:
    bool run(const std::string& name, const std::vector<std::string>& arguments);
    bool call(DBusConnection& bus, const std::string& service, const std::string& path, const std::string& interface);

    std::string display_;
};

} // namespace platform
