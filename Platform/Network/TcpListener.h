#pragma once

#include "Platform/Network/Connection.h"
#include "Platform/Network/NetworkError.h"
#include "Platform/Network/SocketOptions.h"
#include "Platform/Runtime/Queue.h"
#include "Platform/Runtime/Runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct ListenerState {
    enum class Kind { setup, ready, failed, cancelled };

    Kind kind = Kind::setup;
    std::optional<NetworkError> error; // failed only

    bool operator==(const ListenerState&) const = default;
};

// A TCP listener. Bound dual-stack on "::" unless given another address; takes address reuse
// (SO_REUSEADDR) so a restarted host can bind at once, never port reuse, so a second listener on
// the port fails (EADDRINUSE) instead of sharing it. Ready or failed is reported on the queue,
// after start() has returned. Accepted connections carry the socket options and arrive in the
// setup state, ready as soon as they are started.
class TcpListener : public std::enable_shared_from_this<TcpListener> {
public:
    using StateHandler = std::function<void(const ListenerState&)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

    static std::shared_ptr<TcpListener> make(Runtime& runtime, std::uint16_t port, const TcpSocketOptions& options,
                                             std::string bindAddress = "::");
    ~TcpListener();

    // Set before start(); both are called on the listener's queue.
    void setStateHandler(StateHandler handler);
    // Without a handler, accepted connections are closed.
    void setNewConnectionHandler(ConnectionHandler handler);

    void start(std::shared_ptr<Queue> queue);
    // Any thread; stops accepting and reports cancelled.
    void cancel();

    ListenerState state() const;
    // The bound port once ready (useful when made with port 0).
    std::uint16_t port() const;

    struct Impl;

private:
    explicit TcpListener(std::unique_ptr<Impl> impl);
    void setState(ListenerState state);
    void acceptNext();
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
