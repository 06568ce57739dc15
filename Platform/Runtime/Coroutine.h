#pragma once

// asio coroutines on serial queues, for long sequences that wait:
//
//   asio::awaitable<void> settle(std::weak_ptr<Owner> owner, int generation) {
//       co_await platform::delay(std::chrono::milliseconds(600));   // runtime clock: virtual in tests
//       auto self = owner.lock();
//       if (!self || self->generation != generation) co_return;     // re-check after every suspension
//       ...
//   }
//   platform::spawn(queue, settle(weak, generation));
//
// A coroutine runs on its queue between suspensions. An exception escaping it is a bug and
// ends the process. With g++ 12, keep lambdas out of co_await expressions (name them first):
// it destroys such temporaries twice.

#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Queue.h"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace platform {

// An asio executor that queues onto a Queue (never inline).
class QueueExecutor {
public:
    explicit QueueExecutor(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return queue_->context(); }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    QueueExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class F>
    void execute(F&& f) const {
        queue_->async(Task(std::forward<F>(f)));
    }

    const std::shared_ptr<Queue>& queue() const noexcept { return queue_; }

    friend bool operator==(const QueueExecutor& a, const QueueExecutor& b) noexcept { return a.queue_ == b.queue_; }
    friend bool operator!=(const QueueExecutor& a, const QueueExecutor& b) noexcept { return a.queue_ != b.queue_; }

private:
    std::shared_ptr<Queue> queue_;
};

// Starts the coroutine on the queue; its first step is queued, never run inline.
inline void spawn(const std::shared_ptr<Queue>& queue, asio::awaitable<void> coroutine) {
    asio::co_spawn(QueueExecutor(queue), std::move(coroutine), [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
    });
}

// Suspends the calling coroutine for `duration` of the runtime's clock and resumes it on the
// same queue. Must be awaited from a coroutine started by spawn().
inline asio::awaitable<void> delay(Duration duration) {
    auto executor = co_await asio::this_coro::executor;
    const auto* onQueue = executor.template target<QueueExecutor>();
    if (!onQueue) throw std::logic_error("platform::delay outside a queue coroutine");
    std::shared_ptr<Queue> queue = onQueue->queue();
    // A named initiation: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto initiation = [queue, duration](auto handler) {
        queue->asyncAfter(duration, Task([handler = std::move(handler)]() mutable { std::move(handler)(); }));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation, asio::use_awaitable);
}

} // namespace platform
