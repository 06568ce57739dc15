#include "Platform/Pulse/PulseMainLoop.h"

#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

namespace platform {

PulseMainLoop::Lock::Lock(PulseMainLoop& loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_.loop_); }

PulseMainLoop::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_.loop_); }

PulseMainLoop::PulseMainLoop() : loop_(pa_threaded_mainloop_new()) {
    if (loop_) pa_threaded_mainloop_set_name(loop_, "ovalis-sound");
    running_ = loop_ && pa_threaded_mainloop_start(loop_) == 0;
}

PulseMainLoop::~PulseMainLoop() {
    if (!loop_) return;
    if (running_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

pa_mainloop_api* PulseMainLoop::api() const { return pa_threaded_mainloop_get_api(loop_); }

bool PulseMainLoop::inLoopThread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }

void PulseMainLoop::signal() { pa_threaded_mainloop_signal(loop_, 0); }

bool PulseMainLoop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) return true;
    struct Expiry {
        PulseMainLoop* loop;
        bool expired = false;
    } expiry{this};
    timeval due{};
    pa_gettimeofday(&due);
    pa_timeval_add(&due, pa_usec_t(limit.count()) * PA_USEC_PER_MSEC);
    pa_mainloop_api* a = api();
    pa_time_event* timer = a->time_new(
        a, &due,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
            auto* e = static_cast<Expiry*>(user);
            e->expired = true;
            e->loop->signal();
        },
        &expiry);
    bool met = false;
    while (!(met = done()) && !expiry.expired) pa_threaded_mainloop_wait(loop_);
    a->time_free(timer);
    return met;
}

} // namespace platform
