#include "Platform/Linux/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Starts the child; -1 when it could not be started. `stdoutFd` (or the null device when -1)
// becomes its standard output.
pid_t spawn(const std::string& path, const std::vector<std::string>& arguments, int stdoutFd, int closeFd) {
    if (path.empty() || path.front() != '/') return -1;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
    pid_t pid = -1;
    int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

std::optional<int> reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

// Waits for the child to end until the deadline; false when it is still running then. A child may
// close its output long before it ends, so reading to the end is no proof of that.
bool endsBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    // By system call: glibc 2.36 declares pidfd_open without C linkage for C++.
    const int process = int(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) return true; // no way to wait with a limit: the caller reaps as before
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{process, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::min<long long>(left.count(), 60'000)));
        if (ready > 0) {
            ended = true;
            break;
        }
        if (ready < 0 && errno != EINTR) {
            ended = true; // cannot tell: left to the caller's reaping
            break;
        }
    }
    close(process);
    return ended;
}

} // namespace

bool CommandRunner::launch(const std::string& path, const std::vector<std::string>& arguments) {
    pid_t pid = spawn(path, arguments, -1, -1);
    if (pid < 0) return false;
    std::thread([pid] { reap(pid); }).detach();
    return true;
}

std::optional<CommandResult> CommandRunner::run(const std::string& path, const std::vector<std::string>& arguments,
                                                std::chrono::milliseconds timeLimit, std::size_t maxOutput) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    pid_t pid = spawn(path, arguments, fds[1], fds[0]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return std::nullopt;
    }

    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    bool killed = false;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, int(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t room = maxOutput - std::min(maxOutput, result.standardOutput.size());
        result.standardOutput.append(buffer, std::min(room, std::size_t(n)));
    }
    close(fds[0]);
    if (!killed && !endsBy(pid, deadline)) {
        kill(pid, SIGKILL);
        killed = true;
    }
    auto status = reap(pid);
    result.exitStatus = killed ? std::nullopt : status;
    return result;
}

} // namespace platform
