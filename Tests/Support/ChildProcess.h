#pragma once

// A program a test starts and stops by its pid: standard output and error go to a file in the
// test's folder, the environment is the test's own at the time of the start.
//
//   testsupport::ChildProcess host({binary, "--pair"}, folder / "host.txt");
//   eventually([&] { return host.output().find("code") != std::string::npos; }, 20s);
//   host.stop();                        // SIGTERM, then SIGKILL after a grace period

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, std::filesystem::path output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string output() const;

    // The exit status once it ended within `limit` (-1 for a signal); none while it runs.
    std::optional<int> wait(std::chrono::milliseconds limit);
    void signal(int number) const;
    // SIGTERM, up to `grace` to end, then SIGKILL; the exit status (-1 for a signal).
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path output_;
};

} // namespace testsupport
