#pragma once

// Internal to Platform/Network: writes to one stream socket, waiting for room on a thread of its own.
//
// A write goes out at once on the caller's thread for as long as the socket takes it, which is
// all of it for anything but a bulk transfer. When the socket is full, the rest is handed to a
// thread that waits in poll() on that socket alone, started the first time this happens: the
// kernel then wakes that thread as soon as there is room and it writes on, where a reactor shared
// by the worker pool would take a round of hand-offs between threads for every wait, costing a
// bulk transfer over loopback a third of its speed.

#include "Platform/Foundation/Bytes.h"

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace platform::detail {

class SocketWriter {
public:
    // Zero, or the errno that ended the write.
    using Done = std::function<void(int error)>;

    // Writes to `socket`, a non-blocking connected stream socket the caller keeps open until stop().
    explicit SocketWriter(int socket);
    // Stops. Safe on any thread, the writer's own included (from inside an answer).
    ~SocketWriter();
    SocketWriter(const SocketWriter&) = delete;
    SocketWriter& operator=(const SocketWriter&) = delete;

    // Writes every buffer in order, one write at a time. Returns the outcome when the write is
    // over on return (`done` is then not called); otherwise the buffers, which must stay valid,
    // are finished on the writer's thread, which then calls `done`.
    std::optional<int> write(std::vector<BytesView> buffers, Done done);
    // Ends the thread and drops an unfinished write without calling its `done`. Idempotent; the
    // socket is not touched afterwards, so it may be closed then.
    void stop();

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    const std::shared_ptr<State> state_;
    std::thread thread_;
    bool stopped_ = false;
};

} // namespace platform::detail
