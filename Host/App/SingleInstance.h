#pragma once

// One host per user. The running host holds a lock file and listens on a private local socket,
// both in the user's runtime folder (0700); a later launch finds the lock taken and talks to the
// running host over the socket instead of starting a second server. A host that crashed leaves
// its socket behind but not its lock, so the next one replaces the socket.
//
//   host::SingleInstance instance(host::SingleInstance::defaultFolder());
//   if (instance.claim()) { /* serve; accept requests on instance.listeningSocket() */ }
//   else { int fd = instance.connectToRunning(std::chrono::seconds(5)); ... }

#include <chrono>
#include <filesystem>

namespace host {

class SingleInstance {
public:
    static constexpr const char* lockName = "instance.lock";
    static constexpr const char* socketName = "instance.socket";

    // $XDG_RUNTIME_DIR/OvalisHost, else the state home's OvalisHost folder.
    static std::filesystem::path defaultFolder();

    explicit SingleInstance(std::filesystem::path folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and listens. False while another host holds the lock (or the folder cannot
    // be made private, which `failure()` then tells).
    bool claim();
    bool claimed() const { return listening_ >= 0; }
    // Non-blocking, close-on-exec; -1 unless claimed.
    int listeningSocket() const { return listening_; }
    const std::string& failure() const { return failure_; }
    // The lock is held by another host (rather than the folder or socket failing).
    bool heldElsewhere() const { return heldElsewhere_; }

    // A blocking connection to the running host, tried until `limit` (a host that just took the
    // lock may not listen yet); -1 when none answers.
    int connectToRunning(std::chrono::milliseconds limit) const;

    std::filesystem::path socketPath() const { return folder_ / socketName; }

private:
    std::filesystem::path folder_;
    int lock_ = -1;
    int listening_ = -1;
    std::string failure_;
    bool heldElsewhere_ = false;
};

} // namespace host
