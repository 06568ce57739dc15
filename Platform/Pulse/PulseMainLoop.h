#pragma once

#include <chrono>
#include <functional>

struct pa_threaded_mainloop;
struct pa_mainloop_api;

namespace platform {

// libpulse's threaded main loop: one thread runs every callback of the contexts and streams made
// on it, with the loop's lock held. Other threads take the lock (Lock) before touching them, and
// wait for a callback's answer with waitUntil, which the callbacks end by calling signal().
class PulseMainLoop {
public:
    // Holds the loop's lock for its scope; never taken on the loop's own thread (its callbacks
    // already hold it).
    class Lock {
    public:
        explicit Lock(PulseMainLoop& loop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PulseMainLoop& loop_;
    };

    PulseMainLoop();
    ~PulseMainLoop();
    PulseMainLoop(const PulseMainLoop&) = delete;
    PulseMainLoop& operator=(const PulseMainLoop&) = delete;

    bool running() const { return running_; }
    pa_mainloop_api* api() const;
    bool inLoopThread() const;

    // With the lock held, off the loop's thread: waits until `done` holds or `limit` has passed.
    // A sound server that hangs costs the limit, never the caller's thread.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Wakes every waitUntil; for the callbacks.
    void signal();

private:
    pa_threaded_mainloop* loop_ = nullptr;
    bool running_ = false;
};

} // namespace platform
