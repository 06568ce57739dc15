#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int exitCode = -1; // -1: could not be started or did not exit normally
    std::string output; // standard output; standard error is discarded
};

// Runs an absolute program path with arguments (no shell) and waits for it.
ProgramResult runProgram(const std::vector<std::string>& argv);
// The same with "NAME=value" entries set in (or added to) this process's environment.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// This process's environment with the entries set in (or added to) it, for exec.
std::vector<std::string> environmentWith(const std::vector<std::string>& entries);

} // namespace testsupport
