#pragma once

#include "Platform/Runtime/RepeatingTimer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace host {

// Notices plain text copied on the computer by polling the general pasteboard every 0.5 s on the main
// queue. Concealed, transient and auto-generated content is never reported, nor the host's own
// writes (ignoreChangeCount), nor texts longer than 999,999 UTF-8 bytes.
class ClipboardWatcher : public std::enable_shared_from_this<ClipboardWatcher> {
public:
    static std::shared_ptr<ClipboardWatcher> make();

    std::function<void(const std::string&)> onCopy;
    // The change count of the host's own last write to the pasteboard.
    std::optional<std::int64_t> ignoreChangeCount;

    // Starts (or restarts) polling from the current change count; on the main queue.
    void start();
    // Invalidates the poll timer.
    void stop();

    static const std::unordered_set<std::string>& skippedTypes();
    static constexpr std::size_t maxTextBytes = 999'999;

private:
    ClipboardWatcher();
    void poll();

    platform::RepeatingTimer timer_;
    std::int64_t lastChangeCount_ = 0;
};

} // namespace host
