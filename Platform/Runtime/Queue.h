#pragma once

#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Task.h"
#include "Platform/Runtime/WorkItem.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace asio {
class io_context;
}

namespace platform {

namespace detail {
class RuntimeCore;
}

// A serial queue: work runs one item at a time, first in first out, on the runtime's worker pool
// (or, for the main queue, on the main loop). Every call may be made from any thread and only
// ever queues: nothing runs inline, not even when the caller is already on this queue.
// Queues are made by a Runtime and must not be used after it has gone; work queued after the
// runtime has begun shutting down is dropped.
class Queue : public std::enable_shared_from_this<Queue> {
public:
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    const std::string& label() const { return label_; }

    void async(Task work);
    void async(std::shared_ptr<WorkItem> item);
    // Runs the work once the runtime's clock has advanced by `delay`.
    void asyncAfter(Duration delay, Task work);
    void asyncAfter(Duration delay, std::shared_ptr<WorkItem> item);
    void asyncAt(TimePoint due, Task work);

    // True when called from work running on this queue.
    bool isCurrent() const;
    // The queue whose work is running on the calling thread, or null.
    static Queue* current();

    // The runtime's clock.
    TimePoint now() const;

    // For the runtime's adapters (coroutines, network objects): the context that runs this queue.
    asio::io_context& context() const { return *context_; }

private:
    friend class detail::RuntimeCore;
    Queue(std::string label, std::weak_ptr<detail::RuntimeCore> core, asio::io_context& context, bool isMain);

    void schedule(detail::RuntimeCore& core);
    void drain();
    void discardPending();

    const std::string label_;
    const std::weak_ptr<detail::RuntimeCore> core_;
    asio::io_context* const context_;
    const bool isMain_;

    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool scheduled_ = false;
};

} // namespace platform
