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

} // namespace testsupport
