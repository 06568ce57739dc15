/*
 * Runs the system runtime on real threads and real time. Work is posted to a queue, a Latch holds
 * the test thread until that work is done, and the flags it recorded are then checked for order,
 * overlap and the right queue.
 */
#include "Platform/Runtime/Coroutine.h"
#include "Platform/Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Gives up after 30 seconds, so a lost item fails the test instead of hanging it.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    int remaining;
    explicit Latch(int count) : remaining(count) {}
    void countDown() {
        std::lock_guard lock(mutex);
        if (--remaining == 0) changed.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return remaining == 0; });
    }
};

TEST(RuntimeConcurrency, QueueRunsOneItemAtATimeInEachSendersOrder) {
    auto runtime = platform::Runtime::makeSystem(4);
    auto queue = runtime->makeQueue("serial");
    constexpr int threads = 8;
    constexpr int perThread = 2000;
    std::vector<int> lastSeen(threads, -1); // touched only on the queue
    std::atomic<int> inside{0};
    // Plain bools are enough because only items on the queue touch them.
    bool ordered = true, serial = true;
    Latch done(threads * perThread);

    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                queue->async([&, t, i] {
                    if (inside.fetch_add(1) != 0) serial = false;
                    // Item i of a sender must follow i - 1; the initial -1 makes this hold for its
                    // first item.
                    if (!queue->isCurrent() || lastSeen[t] != i - 1) ordered = false;
                    lastSeen[t] = i;
                    inside.fetch_sub(1);
                    done.countDown();
                });
            }
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_TRUE(done.wait());
    queue->async([&] {
        EXPECT_TRUE(ordered);
        EXPECT_TRUE(serial);
    });
    // Holds the locals alive until the item above, which refers to them, has run.
    Latch checked(1);
    queue->async([&] { checked.countDown(); });
    ASSERT_TRUE(checked.wait());
}

TEST(RuntimeConcurrency, TimersAndCoroutinesRunOnTheSystemClock) {
    auto runtime = platform::Runtime::makeSystem(2);
    auto queue = runtime->makeQueue("timers");
    Latch done(3);
    std::atomic<bool> onQueue{true};
    queue->asyncAfter(2ms, [&] { onQueue = onQueue && queue->isCurrent(); done.countDown(); });
    queue->asyncAfter(1ms, [&] { done.countDown(); });
    // The lambda captures nothing: captures would die with the temporary lambda while the
    // coroutine is suspended, whereas its parameters live in the coroutine frame.
    platform::spawn(queue, [](platform::Queue& q, Latch& l, std::atomic<bool>& ok) -> asio::awaitable<void> {
        const auto before = q.now();
        co_await platform::delay(3ms);
        ok = ok && q.isCurrent() && q.now() - before >= 3ms;
        l.countDown();
    }(*queue, done, onQueue));
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(onQueue);
}

} // namespace
