#pragma once

#include "Platform/Desktop/SystemServices.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Runs fixed commands: an absolute path and an argument list, executed directly (never through
// a shell), with standard input and standard error on the null device.
class CommandRunner {
public:
    CommandRunner() = delete;

    // Starts the command and returns; the child is reaped in the background.
    static bool launch(const std::string& path, const std::vector<std::string>& arguments);

    // Reads standard output to its end (at most `maxOutput` bytes are kept) and waits for the
    // command, killing it when the time limit passes. Nothing when it could not be started.
    static std::optional<CommandResult> run(const std::string& path, const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds timeLimit, std::size_t maxOutput = 1 << 20);
};

} // namespace platform
