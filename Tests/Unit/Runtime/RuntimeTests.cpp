/*
 * Checks queues, timers and coroutines on virtual time: posted work waits until a test drains the
 * runtime with runUntilIdle() or moves its clock with advance(), so expected times are exact and
 * nothing sleeps. The fixture gives its tests one virtual runtime, two queues made from it and a
 * log that the posted closures append to, so the order of the log is the order of execution. The
 * shutdown test builds its own runtime instead, because it has to destroy it while work is still
 * pending.
 */
#include "Platform/Runtime/Coroutine.h"
#include "Platform/Runtime/RepeatingTimer.h"
#include "Platform/Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::Runtime;

namespace {

struct RuntimeTest : ::testing::Test {
    // Must stay the first member: both queues are made from it in their initializers.
    std::unique_ptr<Runtime> runtime = Runtime::makeVirtual();
    std::shared_ptr<platform::Queue> a = runtime->makeQueue("a");
    std::shared_ptr<platform::Queue> b = runtime->makeQueue("b");
    std::vector<std::string> log;

    // The virtual clock starts at the zero TimePoint, so this is the total time advanced so far.
    platform::Duration elapsed() const { return runtime->now() - platform::TimePoint{}; }
};

TEST_F(RuntimeTest, WorkIsQueuedInOrderAndNeverRunsInline) {
    a->async([&] {
        log.push_back("1");
        // Goes to the back of the queue. "2b" was posted before this closure started to run, so it
        // comes first and the order is 1, 2, 2b, 3.
        a->async([&] { log.push_back("3"); });
        log.push_back("2");
    });
    a->async([&] { log.push_back("2b"); });
    EXPECT_TRUE(log.empty());
    runtime->runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "2b", "3"}));
}

TEST_F(RuntimeTest, IsCurrentOnlyOnTheRunningQueue) {
    std::vector<bool> onA, onMain;
    EXPECT_FALSE(a->isCurrent());
    a->async([&] { onA = {a->isCurrent(), b->isCurrent(), runtime->mainQueue()->isCurrent()}; });
    runtime->mainQueue()->async([&] { onMain = {runtime->mainQueue()->isCurrent(), a->isCurrent()}; });
    runtime->runUntilIdle();
    EXPECT_EQ(onA, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, false}));
    // The test body itself runs on no queue, even just after draining them.
    EXPECT_EQ(platform::Queue::current(), nullptr);
}

TEST_F(RuntimeTest, AdvancingRunsDueTimersInOrderOfDueTimeAcrossQueues) {
    // Registered first but due last: order follows the due time, and b1 and a1, both due at 1s,
    // run in the order they were scheduled.
    a->asyncAfter(2s, [&] { log.push_back("a2@" + std::to_string(elapsed() / 1s)); });
    b->asyncAfter(1s, [&] {
        log.push_back("b1@" + std::to_string(elapsed() / 1s));
        // Scheduled while advancing and due before the target: runs in the same advance.
        a->asyncAfter(500ms, [&] { log.push_back("a1.5@" + std::to_string(elapsed() / 1ms)); });
    });
    a->asyncAfter(1s, [&] { log.push_back("a1@" + std::to_string(elapsed() / 1s)); });
    b->asyncAfter(5s, [&] { log.push_back("late"); });

    // Stops 1 ms short of the earliest timer. The next advance brings the total to 3000 ms, which
    // leaves the 5s timer pending.
    runtime->advance(999ms);
    EXPECT_TRUE(log.empty());
    runtime->advance(2001ms);
    EXPECT_EQ(log, (std::vector<std::string>{"b1@1", "a1@1", "a1.5@1500", "a2@2"}));
    EXPECT_EQ(elapsed(), 3s);
}

TEST_F(RuntimeTest, CancelledWorkItemDoesNothing) {
    auto kept = platform::WorkItem::make([&] { log.push_back("kept"); });
    auto cancelled = platform::WorkItem::make([&] { log.push_back("cancelled"); });
    a->asyncAfter(12s, cancelled);
    a->asyncAfter(12s, kept);
    runtime->advance(11s);
    // Cancelled one second before it is due. The other item, due at the same moment, proves that
    // the moment was reached.
    cancelled->cancel();
    runtime->advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"kept"}));
}

TEST_F(RuntimeTest, RepeatingTimerFiresEveryIntervalUntilCancelled) {
    std::vector<long> fired;
    platform::RepeatingTimer timer(a, 30s, [&] { fired.push_back(long(elapsed() / 1s)); });
    runtime->advance(95s);
    EXPECT_EQ(fired, (std::vector<long>{30, 60, 90}));
    timer.cancel();
    // Covers 95s to 155s, where an uncancelled timer would have fired at 120s and 150s.
    runtime->advance(60s);
    EXPECT_EQ(fired.size(), 3u);

    {
        // Destroyed at the end of this block, which has to cancel it; otherwise the advance below
        // would add five entries.
        platform::RepeatingTimer scoped(b, 1s, [&] { fired.push_back(-1); });
    }
    runtime->advance(5s);
    EXPECT_EQ(fired.size(), 3u);
}

// The parameters are references kept across suspensions, so the caller must keep all three objects
// alive until the coroutine ends. The fixture does.
asio::awaitable<void> steps(platform::Queue& queue, std::vector<std::string>& log, const Runtime& runtime) {
    log.push_back("start " + std::to_string(queue.isCurrent()));
    co_await platform::delay(1s);
    log.push_back("after 1s at " + std::to_string((runtime.now() - platform::TimePoint{}) / 1ms));
    co_await platform::delay(250ms);
    log.push_back("after 250ms at " + std::to_string((runtime.now() - platform::TimePoint{}) / 1ms) + " " +
                  std::to_string(queue.isCurrent()));
}

TEST_F(RuntimeTest, CoroutinesSuspendOnVirtualTime) {
    platform::spawn(a, steps(*a, log, *runtime));
    EXPECT_TRUE(log.empty());
    runtime->runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"start 1"}));
    // Passes the first delay at 1000 ms. The second delay counts from that resumption, not from
    // the end of this advance, so it ends at 1250 ms and not at 1350 ms.
    runtime->advance(1100ms);
    EXPECT_EQ(log.size(), 2u);
    runtime->advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "after 1s at 1000", "after 250ms at 1250 1"}));
}

TEST_F(RuntimeTest, MainQueueWakesAnotherEventLoop) {
    int wakes = 0;
    runtime->setMainWakeup([&] { ++wakes; });
    runtime->mainQueue()->async([&] { log.push_back("main"); });
    // The wakeup is called by the post itself, before the work runs; pollMain() then runs it.
    EXPECT_EQ(wakes, 1);
    EXPECT_GT(runtime->pollMain(), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"main"}));
}

TEST(RuntimeShutdown, DropsPendingWorkTimersAndCoroutines) {
    struct Owner {
        std::shared_ptr<platform::Queue> queue;
    };
    auto runtime = Runtime::makeVirtual();
    auto queue = runtime->makeQueue("q");
    auto owner = std::make_shared<Owner>(Owner{queue});
    std::weak_ptr<Owner> watch = owner;
    // Each pending item keeps the owner (which keeps the queue) alive: shutdown must break that.
    queue->async([owner] {});
    queue->asyncAfter(10s, [owner] {});
    // The owner is passed as an argument because parameters are copied into the coroutine frame. A
    // capture would live in this temporary lambda, which is gone by the time the coroutine
    // resumes.
    platform::spawn(queue, [](std::shared_ptr<Owner> held) -> asio::awaitable<void> {
        co_await platform::delay(1h);
        (void)held;
    }(owner));
    // Runs the immediate item and takes the coroutine as far as its delay. The clock stays put, so
    // the 10s timer and the suspended coroutine are what still hold the owner.
    runtime->runUntilIdle();
    owner.reset();
    EXPECT_FALSE(watch.expired());
    runtime.reset();
    EXPECT_TRUE(watch.expired());
    // The local pointer keeps the queue object alive after its runtime, so posting is still a
    // valid call, but the work must not run.
    queue->async([] { FAIL() << "ran after shutdown"; });
}

} // namespace
