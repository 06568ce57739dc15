#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A long-running program the host starts and owns (an X server, a window manager, a session),
// executed directly (never through a shell) in a process group of its own, and stopped by its
// process id when the owner goes away.
class ChildProcess {
public:
    struct Options {
        // An absolute program path and its arguments.
        std::vector<std::string> arguments;
        // Variables set (or, with no value, removed) on top of this process's environment.
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
        // Where standard output and standard error go; the null device when empty.
        std::filesystem::path output;
        // A descriptor passed to the child under the number `passAs` (e.g. an X server's
        // -displayfd); everything else the host holds is closed on exec.
        int passDescriptor = -1;
        int passAs = -1;
    };

    // Nothing, with the reason, when the program cannot be started.
    static std::unique_ptr<ChildProcess> spawn(const Options& options, std::string& error);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the process has exited (it is reaped then).
    bool running();
    // SIGTERM to the process group, then SIGKILL when it has not exited within `grace`.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

    // The absolute path of a program found on PATH (or the standard system folders); empty
    // when there is none.
    static std::string findProgram(const std::string& name);

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    // Whether the process has exited, without reaping it.
    bool hasExited();
    void killGroupAndReap();

    pid_t pid_;
    bool exited_ = false;
};

} // namespace platform
