/*
 * Timers of all queues sit in one heap, ordered by due time and then by order of adding. In real
 * time a single asio timer is armed for the earliest entry and fires what is due on a worker. In
 * virtual time nothing is armed: runUntilIdle and advance pop the entries themselves and move
 * virtualNow_ along. Tasks are moved out under a lock but run or destroyed after it is released.
 */
#include "Platform/Runtime/RuntimeCore.h"

#include "Platform/Runtime/Queue.h"

#include <algorithm>

namespace platform::detail {

// The work guards keep run() from returning while a context has nothing to do.
RuntimeCore::RuntimeCore(bool virtualTime)
    : virtualTime_(virtualTime),
      workersGuard_(asio::make_work_guard(workers)),
      mainGuard_(asio::make_work_guard(main)),
      systemTimer_(workers) {}

RuntimeCore::~RuntimeCore() {
    shutdown();
}

TimePoint RuntimeCore::now() const {
    if (!virtualTime_) return std::chrono::steady_clock::now();
    std::lock_guard lock(timerMutex_);
    return virtualNow_;
}

std::shared_ptr<Queue> RuntimeCore::makeQueue(std::string label, bool isMain) {
    // weak_from_this needs the core to be owned by a shared_ptr already. Queues hold it weakly, so
    // they do not keep it alive.
    std::shared_ptr<Queue> queue(new Queue(std::move(label), weak_from_this(), isMain ? main : workers, isMain));
    std::lock_guard lock(queuesMutex_);
    // Forgets destroyed queues here, so the list does not grow with every queue ever made.
    std::erase_if(queues_, [](const std::weak_ptr<Queue>& q) { return q.expired(); });
    queues_.push_back(queue);
    return queue;
}

void RuntimeCore::addTimer(TimePoint due, Task fire) {
    std::lock_guard lock(timerMutex_);
    if (isStopping()) return;
    timers_.push(Timer{due, nextSequence_++, std::move(fire)});
    // If the timer is armed for 10 s, an entry due at 12 s just waits in the heap, while one due
    // at 5 s rearms it.
    if (!virtualTime_ && (!armedFor_ || due < *armedFor_)) armSystemTimer(due);
}

// Called with timerMutex_ held.
void RuntimeCore::armSystemTimer(TimePoint due) {
    armedFor_ = due;
    // Setting a new expiry cancels the outstanding wait, whose handler then gets an error and does
    // nothing.
    systemTimer_.expires_at(due);
    systemTimer_.async_wait([this](const std::error_code& error) {
        if (!error) onSystemTimer();
    });
}

void RuntimeCore::onSystemTimer() {
    std::vector<Task> due;
    {
        std::lock_guard lock(timerMutex_);
        armedFor_.reset();
        const TimePoint now = std::chrono::steady_clock::now();
        while (!timers_.empty() && timers_.top().due <= now) {
            // fire is mutable so it can be moved out of the const top. The ordering does not read
            // it, so the heap stays valid until the pop.
            due.push_back(std::move(timers_.top().fire));
            timers_.pop();
        }
        if (!timers_.empty() && !isStopping()) armSystemTimer(timers_.top().due);
    }
    for (auto& fire : due) fire();
}

bool RuntimeCore::fireOneDue(TimePoint limit) {
    Task fire;
    {
        std::lock_guard lock(timerMutex_);
        if (timers_.empty() || timers_.top().due > limit) return false;
        // A timer booked in the past must not turn the clock back.
        virtualNow_ = std::max(virtualNow_, timers_.top().due);
        fire = std::move(timers_.top().fire);
        timers_.pop();
    }
    fire();
    return true;
}

void RuntimeCore::setMainWakeup(std::function<void()> wake) {
    std::lock_guard lock(queuesMutex_);
    mainWakeup_ = std::move(wake);
}

void RuntimeCore::wakeMain() {
    std::function<void()> wake;
    {
        std::lock_guard lock(queuesMutex_);
        // Copied so that the callback runs without the lock and may itself call setMainWakeup.
        wake = mainWakeup_;
    }
    if (wake) wake();
}

std::size_t RuntimeCore::runUntilIdle() {
    std::size_t total = 0;
    for (;;) {
        std::size_t ran = main.poll() + workers.poll();
        // One timer per round, so the work it queued runs before the next timer fires.
        if (fireOneDue(now())) ++ran;
        if (ran == 0) return total;
        total += ran;
    }
}

void RuntimeCore::advance(Duration by) {
    const TimePoint target = now() + by;
    // Going from 0 to 10 with timers at 5 and 8, the clock stops at 5, runs that work to idle,
    // does the same at 8, and then moves to 10. Timers added on the way are included if due by the
    // target.
    for (;;) {
        runUntilIdle();
        if (!fireOneDue(target)) break;
    }
    {
        std::lock_guard lock(timerMutex_);
        virtualNow_ = std::max(virtualNow_, target);
    }
    runUntilIdle();
}

bool RuntimeCore::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realLimit) {
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        if (virtualTime_) runUntilIdle();
        if (done()) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        // Waits are cut into short slices so that `done` is checked again even when no I/O
        // arrives.
        const auto slice = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5));
        if (virtualTime_) {
            workers.run_one_for(slice);
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(slice, std::chrono::milliseconds(1)));
        }
    }
}

void RuntimeCore::startWorkers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        threads_.emplace_back([this] { workers.run(); });
    }
}

void RuntimeCore::shutdown() {
    // The first caller does the teardown; later calls, such as the destructor's after stop(),
    // return at once.
    if (stopping_.exchange(true)) return;
    workersGuard_.reset();
    mainGuard_.reset();
    // Makes run() return after the handler in progress, without which the joins below would not
    // end.
    workers.stop();
    main.stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();

    std::vector<Task> droppedTimers;
    {
        std::lock_guard lock(timerMutex_);
        systemTimer_.cancel();
        while (!timers_.empty()) {
            droppedTimers.push_back(std::move(timers_.top().fire));
            timers_.pop();
        }
    }
    // Destroying a task can run destructors of what it captured, so this happens after the timer
    // lock is released.
    droppedTimers.clear();

    std::vector<std::shared_ptr<Queue>> live;
    {
        std::lock_guard lock(queuesMutex_);
        for (auto& weak : queues_) {
            // The strong references keep the queues alive while their work is discarded below,
            // outside queuesMutex_.
            if (auto queue = weak.lock()) live.push_back(std::move(queue));
        }
        mainWakeup_ = nullptr;
    }
    for (auto& queue : live) queue->discardPending();
}

} // namespace platform::detail
