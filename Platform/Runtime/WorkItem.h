#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

// A block of work that can be cancelled until it starts; queue it with Queue::async or
// Queue::asyncAfter. cancel() may be called from any thread; a cancelled item does nothing when
// its turn comes. Cancelling does not interrupt a run already in progress.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> work) : work_(std::move(work)) {}

    static std::shared_ptr<WorkItem> make(std::function<void()> work) {
        return std::make_shared<WorkItem>(std::move(work));
    }

    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Runs the work unless cancelled. Called by the queue.
    void perform() {
        if (!isCancelled() && work_) work_();
    }

private:
    std::function<void()> work_;
    std::atomic<bool> cancelled_{false};
};

} // namespace platform
