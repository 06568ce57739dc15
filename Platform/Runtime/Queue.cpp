/*
 * Work enters a locked deque through async, and one drain handler posted on the queue's io_context
 * takes it out in order. The scheduled_ flag shares the deque's mutex and allows at most one drain
 * to be posted or running, which keeps the queue serial on a pool of several threads. Delayed work
 * waits in the core's timers and comes back through async when due, so it lines up behind whatever
 * is queued by then.
 */
#include "Platform/Runtime/Queue.h"

#include "Platform/Runtime/RuntimeCore.h"

#include <asio/post.hpp>

namespace platform {
namespace {

thread_local Queue* currentQueue = nullptr;

// Work items run before the queue yields its worker to other queues.
constexpr int drainBatch = 64;

} // namespace

Queue::Queue(std::string label, std::weak_ptr<detail::RuntimeCore> core, asio::io_context& context, bool isMain)
    : label_(std::move(label)), core_(std::move(core)), context_(&context), isMain_(isMain) {}

void Queue::async(Task work) {
    auto core = core_.lock();
    if (!core || core->isStopping()) return;
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(work));
        // Only the push that finds no drain pending posts one: three quick pushes to an idle queue
        // give one post.
        post = !scheduled_;
        scheduled_ = true;
    }
    if (post) schedule(*core);
}

void Queue::async(std::shared_ptr<WorkItem> item) {
    async(Task([item = std::move(item)] { item->perform(); }));
}

void Queue::asyncAfter(Duration delay, Task work) {
    asyncAt(now() + delay, std::move(work));
}

void Queue::asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) {
    asyncAfter(delay, Task([item = std::move(item)] { item->perform(); }));
}

void Queue::asyncAt(TimePoint due, Task work) {
    auto core = core_.lock();
    if (!core || core->isStopping()) return;
    // The strong reference keeps the queue alive until its timer fires or is dropped.
    core->addTimer(due, Task([self = shared_from_this(), work = std::move(work)]() mutable {
        self->async(std::move(work));
    }));
}

bool Queue::isCurrent() const {
    return currentQueue == this;
}

Queue* Queue::current() {
    return currentQueue;
}

TimePoint Queue::now() const {
    auto core = core_.lock();
    return core ? core->now() : TimePoint{};
}

void Queue::schedule(detail::RuntimeCore& core) {
    asio::post(*context_, [self = shared_from_this()] { self->drain(); });
    if (isMain_) core.wakeMain();
}

void Queue::drain() {
    Queue* const previous = currentQueue;
    currentQueue = this;
    // Restores the outer queue on every way out, including a task that throws.
    struct Restore {
        Queue* previous;
        ~Restore() { currentQueue = previous; }
    } restore{previous};

    for (int i = 0; i < drainBatch; ++i) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                // Cleared under the lock that saw the deque empty. Otherwise a push in between
                // would see the flag still set, post nothing and leave its task stranded.
                scheduled_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Run without the lock, so the task may queue more work here.
        task();
    }
    // Still busy: queue the rest behind whatever else is waiting for the workers.
    if (auto core = core_.lock(); core && !core->isStopping()) {
        // scheduled_ stays true across the repost. With 100 tasks, 64 run now and 36 in the next
        // drain.
        schedule(*core);
    }
}

void Queue::discardPending() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
    // Destroyed here, outside the lock: their destructors may queue more (which is then refused).
}

} // namespace platform
