#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a finished command printed and how it ended.
struct CommandResult {
    std::string standardOutput;
    // The exit status, or nothing when the command was killed (time limit, signal).
    std::optional<int> exitStatus;
};

// The screen lock and fixed commands. Commands are given by absolute path with an argument list
// and are never run through a shell.
class SystemServices {
public:
    virtual ~SystemServices() = default;

    // Calls the login framework's immediate screen lock; false when it is not available.
    virtual bool lockScreenImmediate() = 0;

    // Starts the command without waiting for it; false when it could not be launched.
    virtual bool launch(const std::string& path, const std::vector<std::string>& arguments) = 0;

    // Runs the command with standard error to the null device, reads its standard output to the
    // end and waits for it, killing it at the time limit. Nothing when it could not be launched.
    virtual std::optional<CommandResult> run(const std::string& path, const std::vector<std::string>& arguments,
                                             std::chrono::milliseconds timeLimit) = 0;
};

} // namespace platform
