#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

class XConnection;

// Watches the X screen's RandR configuration on a connection and thread of its own (so waiting
// for events stalls no other request) and says when it changed: once per burst of screen, CRTC
// and output notifications, on the watcher's thread. Says once when the server has gone away.
class RandrWatcher {
public:
    // Nothing, with the reason, when the display cannot be reached or has no RandR 1.2.
    static std::unique_ptr<RandrWatcher> start(const std::string& display, std::function<void()> changed,
                                               std::function<void()> lost, std::string* error = nullptr);
    ~RandrWatcher();
    RandrWatcher(const RandrWatcher&) = delete;
    RandrWatcher& operator=(const RandrWatcher&) = delete;

private:
    RandrWatcher(std::shared_ptr<XConnection> connection, std::function<void()> changed, std::function<void()> lost);
    void run();

    std::shared_ptr<XConnection> connection_;
    std::function<void()> changed_;
    std::function<void()> lost_;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace platform
