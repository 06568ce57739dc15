#pragma once

#include "Tests/Support/TemporaryFolder.h"

#include <string>
#include <vector>

namespace testsupport {

// Turns the process log's file on in a temporary folder for the test's lifetime and reads back
// the lines written since, without their time stamps ("ERROR " stays in front of errors).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;

private:
    TemporaryFolder folder_;
};

} // namespace testsupport
