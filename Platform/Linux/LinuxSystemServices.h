#pragma once

#include "Platform/Linux/ScreenLocker.h"
#include "Platform/Desktop/SystemServices.h"

#include <string>

namespace platform {

// System services of a Linux desktop: commands through CommandRunner; the immediate lock through
// whatever locker the desktop runs.
class LinuxSystemServices : public SystemServices {
public:
    // `display`: the X display whose lockers lock (empty: this process's DISPLAY).
    explicit LinuxSystemServices(std::string display = {}) : locker_(std::move(display)) {}

    bool lockScreenImmediate() override { return locker_.lock(); }
    bool launch(const std::string& path, const std::vector<std::string>& arguments) override;
    std::optional<CommandResult> run(const std::string& path, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeLimit) override;

private:
    ScreenLocker locker_;
};

} // namespace platform
