#pragma once

// Internal to Platform/Runtime: the shared state behind a Runtime, its queues and timers.

#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Task.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace platform {
class Queue;
}

namespace platform::detail {

class RuntimeCore : public Clock, public std::enable_shared_from_this<RuntimeCore> {
public:
    explicit RuntimeCore(bool virtualTime);
    ~RuntimeCore() override;

    TimePoint now() const override;
    bool isVirtual() const { return virtualTime_; }
    bool isStopping() const { return stopping_.load(std::memory_order_acquire); }

    std::shared_ptr<Queue> makeQueue(std::string label, bool isMain);

    // Calls `fire` (which must only queue work) once the clock reaches `due`.
    void addTimer(TimePoint due, Task fire);

    void setMainWakeup(std::function<void()> wake);
    void wakeMain();

    // Virtual time: runs ready work and due timers until nothing is left to run now.
    std::size_t runUntilIdle();
    void advance(Duration by);
    // Real or virtual: waits on the workers' context (for I/O) until `done` or the real-time limit.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds realLimit);

    void startWorkers(unsigned count);
    // Stops the threads and drops every pending item and timer. Runs once.
    void shutdown();

    asio::io_context workers;
    asio::io_context main;

private:
    struct Timer {
        TimePoint due;
        std::uint64_t sequence;
        mutable Task fire;
        bool operator>(const Timer& other) const {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    bool fireOneDue(TimePoint limit);
    void armSystemTimer(TimePoint due);
    void onSystemTimer();

    const bool virtualTime_;
    std::atomic<bool> stopping_{false};
    asio::executor_work_guard<asio::io_context::executor_type> workersGuard_;
    asio::executor_work_guard<asio::io_context::executor_type> mainGuard_;
    std::vector<std::thread> threads_;

    mutable std::mutex timerMutex_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    std::uint64_t nextSequence_ = 0;
    TimePoint virtualNow_{};
    asio::steady_timer systemTimer_;
    std::optional<TimePoint> armedFor_;

    std::mutex queuesMutex_;
    std::vector<std::weak_ptr<Queue>> queues_;
    std::function<void()> mainWakeup_;
};

} // namespace platform::detail
