#pragma once

#include "Platform/X11/XConnection.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

// A thread that reads one connection's events and hands each to a handler, and calls a tick
// handler when the connection has been quiet for an interval (for state X reports no event for).
// Both run on this thread; stopping joins it.
class XEventThread {
public:
    using EventHandler = std::function<void(const xcb_generic_event_t&)>;
    // After the events of one read, and at every quiet interval.
    using TickHandler = std::function<void()>;

    static std::unique_ptr<XEventThread> start(std::shared_ptr<XConnection> connection, EventHandler onEvent,
                                               TickHandler onTick, std::chrono::milliseconds interval);
    ~XEventThread();
    XEventThread(const XEventThread&) = delete;
    XEventThread& operator=(const XEventThread&) = delete;

    XConnection& connection() { return *connection_; }

private:
    XEventThread(std::shared_ptr<XConnection> connection, int stopDescriptor)
        : connection_(std::move(connection)), stop_(stopDescriptor) {}
    void run(EventHandler onEvent, TickHandler onTick, std::chrono::milliseconds interval);

    std::shared_ptr<XConnection> connection_;
    int stop_;
    std::thread thread_;
};

} // namespace platform
