#pragma once

// The process's queues, timers and clock (a stand-in for dispatch queues).
//
//   auto runtime = platform::Runtime::makeSystem();          // production: worker pool, steady clock
//   auto queue = runtime->makeQueue("app.ovalis.OvalisHost.session");
//   queue->async([] { ... });                                 // always queued, FIFO, one at a time
//   queue->asyncAfter(12s, item);                             // item: std::shared_ptr<WorkItem>, cancellable
//   runtime->mainQueue()->async(...);                         // runs on the main loop only
//   platform::RepeatingTimer timer(queue, 30s, [] { ... });   // cancelled by cancel() or destruction
//   platform::spawn(queue, sequence());                       // coroutine; co_await platform::delay(1s)
//   runtime->runMain();                                       // main thread: runs the main queue until stopMain()
//
// Tests use a virtual runtime: no threads, the clock stands still, and the test drives everything
// on its own thread, deterministically:
//
//   auto runtime = platform::Runtime::makeVirtual();
//   runtime->runUntilIdle();                  // runs everything that is ready now, main queue included
//   runtime->advance(12s);                    // moves the clock, running due timers in order of due time
//   runtime->runUntil([&] { return done; });  // also waits for real I/O (loopback sockets), bounded
//
// Another event loop (Qt's) can drive the main queue instead of runMain(): it installs a wakeup
// with setMainWakeup (called from any thread whenever main-queue work is queued) and answers it
// by calling pollMain() on the main thread.
//
// The runtime must outlive every queue, timer and network object made from it. Destroying it
// (or stop(), for owners that must tear down in their own order) stops the workers and drops
// whatever work and timers are still pending.

#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Queue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class Runtime {
public:
    // workerThreads 0: one per hardware thread, at least two and at most four. The heavy work
    // (encoding) runs on the codecs' own threads; more workers than the queues keep busy only make
    // each hop between queues wake a cold, idle thread, and a frame stream slows down.
    static std::unique_ptr<Runtime> makeSystem(unsigned workerThreads = 0);
    static std::unique_ptr<Runtime> makeVirtual();

    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    const Clock& clock() const;
    TimePoint now() const;
    bool isVirtual() const;

    const std::shared_ptr<Queue>& mainQueue() const { return mainQueue_; }
    std::shared_ptr<Queue> makeQueue(std::string label);

    // Main loop, on the main thread.
    void runMain();
    void stopMain();
    void setMainWakeup(std::function<void()> wake);
    std::size_t pollMain();

    // Virtual runtime only (throws std::logic_error on a system runtime).
    std::size_t runUntilIdle();
    void advance(Duration by);
    // Either kind: runs work and waits for I/O until `done` is true or `realLimit` has passed in
    // real time (a safety net, never a test's timing). On a system runtime it only polls `done`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds realLimit = std::chrono::seconds(10));

    // Stops the workers and drops pending work and timers, as destruction does, but keeps the
    // contexts so objects made from the runtime can still be destroyed afterwards. Joins the workers:
    // never call it from work running on the runtime.
    void stop();

    // For the platform's network objects: the context that performs I/O.
    asio::io_context& ioContext();

private:
    explicit Runtime(std::shared_ptr<detail::RuntimeCore> core);

    std::shared_ptr<detail::RuntimeCore> core_;
    std::shared_ptr<Queue> mainQueue_;
};

} // namespace platform
