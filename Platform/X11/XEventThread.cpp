#include "Platform/X11/XEventThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

std::unique_ptr<XEventThread> XEventThread::start(std::shared_ptr<XConnection> connection, EventHandler onEvent,
                                                  TickHandler onTick, std::chrono::milliseconds interval) {
    if (!connection || connection->broken()) return nullptr;
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) return nullptr;
    std::unique_ptr<XEventThread> thread(new XEventThread(std::move(connection), stop));
    thread->thread_ = std::thread([self = thread.get(), onEvent = std::move(onEvent), onTick = std::move(onTick),
                                   interval] { self->run(onEvent, onTick, interval); });
    return thread;
}

XEventThread::~XEventThread() {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(stop_);
}

void XEventThread::run(EventHandler onEvent, TickHandler onTick, std::chrono::milliseconds interval) {
    auto* connection = connection_->get();
    for (;;) {
        connection_->flush();
        pollfd descriptors[2] = {{connection_->fileDescriptor(), POLLIN, 0}, {stop_, POLLIN, 0}};
        // Events another thread's reply wait already read off the socket sit in xcb's queue.
        XReply<xcb_generic_event_t> queued(xcb_poll_for_queued_event(connection));
        const int ready = queued ? 1 : ::poll(descriptors, 2, static_cast<int>(interval.count()));
        if (descriptors[1].revents != 0) return;
        if (ready < 0) continue;
        if (queued && onEvent) onEvent(*queued);
        while (XReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)})
            if (onEvent) onEvent(*event);
        if (connection_->broken()) return;
        if (onTick) onTick();
    }
}

} // namespace platform
