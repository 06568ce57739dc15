#pragma once

#include "Platform/Mac/SystemServices.h"

namespace platform {

// System services of a Linux desktop: commands through CommandRunner; there is no immediate
// screen-lock call.
class LinuxSystemServices : public SystemServices {
public:
    bool lockScreenImmediate() override { return false; }
    bool launch(const std::string& path, const std::vector<std::string>& arguments) override;
    std::optional<CommandResult> run(const std::string& path, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeLimit) override;
};

} // namespace platform
