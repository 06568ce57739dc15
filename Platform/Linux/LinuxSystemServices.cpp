/*
 * Both calls hand their arguments unchanged to CommandRunner's static functions and return its
 * answer as it is, so no state is kept and no check is added here.
 */
#include "Platform/Linux/LinuxSystemServices.h"

#include "Platform/Linux/CommandRunner.h"

namespace platform {

bool LinuxSystemServices::launch(const std::string& path, const std::vector<std::string>& arguments) {
    return CommandRunner::launch(path, arguments);
}

std::optional<CommandResult> LinuxSystemServices::run(const std::string& path, const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds timeLimit) {
    return CommandRunner::run(path, arguments, timeLimit);
}

} // namespace platform
