/*
 * A repeating timer is a chain of one-shot timers: each beat runs the handler and then books the
 * next beat through arm. The state is shared by the timer object and the pending closure, so the
 * object can be moved or destroyed while a beat is still booked.
 */
#include "Platform/Runtime/RepeatingTimer.h"

#include <atomic>

namespace platform {

struct RepeatingTimer::State {
    std::shared_ptr<Queue> queue;
    Duration interval;
    std::function<void()> handler; // touched on the queue only
    std::atomic<bool> cancelled{false};
};

namespace {

void arm(const std::shared_ptr<RepeatingTimer::State>& state, TimePoint due) {
    state->queue->asyncAt(due, [state, due] {
        if (state->cancelled.load(std::memory_order_acquire) || !state->handler) return;
        state->handler();
        // Checked again because the handler may have cancelled its own timer.
        if (state->cancelled.load(std::memory_order_acquire)) return;
        TimePoint next = due + state->interval;
        const TimePoint now = state->queue->now();
        // Skips missed beats but keeps the original rhythm. With an interval of 10, a beat due at
        // 10 that ends at 35 gives next = 20, then adds (15 / 10 + 1) * 10 = 20, so the next beat
        // is at 40.
        if (next <= now) next += ((now - next) / state->interval + 1) * state->interval;
        arm(state, next);
    });
}

} // namespace

RepeatingTimer::RepeatingTimer(std::shared_ptr<Queue> queue, Duration interval, std::function<void()> handler)
    : state_(std::make_shared<State>()) {
    // The interval is a divisor in arm, so it must be at least one tick.
    if (interval <= Duration::zero()) interval = Duration(1);
    state_->queue = std::move(queue);
    state_->interval = interval;
    state_->handler = std::move(handler);
    arm(state_, state_->queue->now() + interval);
}

RepeatingTimer::~RepeatingTimer() {
    cancel();
}

RepeatingTimer& RepeatingTimer::operator=(RepeatingTimer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void RepeatingTimer::cancel() {
    if (!state_) return;
    state_->cancelled.store(true, std::memory_order_release);
    // Release what the handler captured, on the queue where it runs.
    state_->queue->async([state = state_] { state->handler = nullptr; });
    state_.reset();
}

} // namespace platform
