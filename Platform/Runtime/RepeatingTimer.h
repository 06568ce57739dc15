#pragma once

#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Queue.h"

#include <functional>
#include <memory>

namespace platform {

// Runs a handler on a queue every `interval` of the runtime's clock, the first time one interval
// after creation, until cancelled or destroyed. A handler slower than the interval skips the
// beats it missed rather than running back to back.
class RepeatingTimer {
public:
    RepeatingTimer() = default;
    RepeatingTimer(std::shared_ptr<Queue> queue, Duration interval, std::function<void()> handler);
    ~RepeatingTimer();

    RepeatingTimer(RepeatingTimer&& other) noexcept = default;
    RepeatingTimer& operator=(RepeatingTimer&& other) noexcept;
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // Callable from any thread; the handler is not called again once this returns, unless it is
    // already running.
    void cancel();
    bool isActive() const { return state_ != nullptr; }

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
