/*
 * Listens on one TCP port and hands each accepted socket to the connection handler as a
 * StreamSocketConnection. start() fixes the queue; opening, accepting and cancelling then run as
 * tasks on it that hold the listener only weakly while they wait. The mutex covers the state,
 * port, queue and handlers, which other threads may read or set, while the acceptor is left to the
 * queue.
 */
#include "Platform/Network/TcpListener.h"

#include "Platform/Network/StreamSocketConnection.h"

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

#include <chrono>
#include <mutex>

namespace platform {

using Tcp = asio::ip::tcp;

struct TcpListener::Impl {
    Impl(Runtime& runtime, std::uint16_t port, const TcpSocketOptions& options, std::string bindAddress)
        : context(runtime.ioContext()), acceptor(context), port(port), options(options),
          bindAddress(std::move(bindAddress)) {}

    asio::io_context& context;
    Tcp::acceptor acceptor; // queue only
    // The requested port until the bind succeeds, then the bound one: for a request of 0, port()
    // returns 0 at first and the number the system picked afterwards.
    std::uint16_t port;
    const TcpSocketOptions options;
    const std::string bindAddress;

    mutable std::mutex mutex;
    ListenerState state;
    // Set once by start() and never cleared, so a second start() does nothing.
    std::shared_ptr<Queue> queue;
    StateHandler stateHandler;
    ConnectionHandler connectionHandler;
};

std::shared_ptr<TcpListener> TcpListener::make(Runtime& runtime, std::uint16_t port, const TcpSocketOptions& options,
                                               std::string bindAddress) {
    return std::shared_ptr<TcpListener>(
        new TcpListener(std::make_unique<Impl>(runtime, port, options, std::move(bindAddress))));
}

TcpListener::TcpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TcpListener::~TcpListener() {
    std::error_code ignored;
    // No task can be using the acceptor now, since each holds a strong reference while it works on
    // the listener. A pending accept finds its weak reference expired.
    impl_->acceptor.close(ignored);
}

void TcpListener::setStateHandler(StateHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->stateHandler = std::move(handler);
}

void TcpListener::setNewConnectionHandler(ConnectionHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->connectionHandler = std::move(handler);
}

ListenerState TcpListener::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

std::uint16_t TcpListener::port() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->port;
}

namespace {

// Runs on the listener's queue, doing nothing once the listener is gone.
template <class F>
void onListenerQueue(const std::weak_ptr<TcpListener>& weak, const std::shared_ptr<Queue>& queue, F f) {
    queue->async([weak, f = std::move(f)]() mutable {
        if (auto listener = weak.lock()) f(*listener);
    });
}

} // namespace

void TcpListener::start(std::shared_ptr<Queue> queue) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->queue || impl_->state.kind != ListenerState::Kind::setup || !queue) return;
        impl_->queue = queue;
    }
    onListenerQueue(weak_from_this(), queue, [](TcpListener& listener) {
        Impl& impl = *listener.impl_;
        if (listener.state().kind != ListenerState::Kind::setup) return;
        std::error_code error;
        const auto address = asio::ip::make_address(impl.bindAddress, error);
        const Tcp::endpoint endpoint(address, impl.port);
        // Each step runs only if those before it succeeded, so the first error is the one
        // reported. If the port is taken, bind sets EADDRINUSE, listen is skipped and the listener
        // ends up failed with that code.
        if (!error) impl.acceptor.open(endpoint.protocol(), error);
        if (!error) impl.acceptor.set_option(Tcp::acceptor::reuse_address(true), error);
        // Must be set before bind. A listener on "::" then takes IPv4 clients as well.
        if (!error && address.is_v6()) impl.acceptor.set_option(asio::ip::v6_only(false), error);
        if (!error) impl.acceptor.bind(endpoint, error);
        if (!error) impl.acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error) {
            std::error_code ignored;
            impl.acceptor.close(ignored);
            listener.setState({ListenerState::Kind::failed, detail::networkError(error)});
            return;
        }
        {
            std::lock_guard lock(impl.mutex);
            // Stored before the ready state is announced, so a state handler can already read the
            // bound port.
            impl.port = impl.acceptor.local_endpoint(error).port();
        }
        listener.setState({ListenerState::Kind::ready, std::nullopt});
        listener.acceptNext();
    });
}

void TcpListener::cancel() {
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard lock(impl_->mutex);
        queue = impl_->queue;
        // Not started yet: no task exists to stop, and the state handler is not called. A later
        // start() sees the cancelled state and returns.
        if (!queue) {
            impl_->state = {ListenerState::Kind::cancelled, std::nullopt};
            return;
        }
    }
    onListenerQueue(weak_from_this(), queue, [](TcpListener& listener) {
        const auto kind = listener.state().kind;
        if (kind == ListenerState::Kind::cancelled || kind == ListenerState::Kind::failed) return;
        std::error_code ignored;
        // Closing ends the pending accept with an error; its task then finds the state no longer
        // ready and does not accept again.
        listener.impl_->acceptor.close(ignored);
        listener.setState({ListenerState::Kind::cancelled, std::nullopt});
    });
}

void TcpListener::setState(ListenerState state) {
    StateHandler handler;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state = state;
        handler = impl_->stateHandler;
    }
    // Called without the lock, as a handler that asks for state() or port() would otherwise
    // deadlock on the mutex.
    if (handler) handler(state);
}

void TcpListener::acceptNext() {
    // Read without the lock: start() sets the queue before queuing the task that leads here, and
    // it does not change afterwards.
    auto queue = impl_->queue;
    impl_->acceptor.async_accept(impl_->context, [weak = weak_from_this(), queue](std::error_code error,
                                                                                   Tcp::socket socket) {
        // The completion runs on an io_context thread, so it only passes the socket on to the
        // queue. The shared pointer keeps the task copyable, which a captured socket would not.
        auto accepted = std::make_shared<Tcp::socket>(std::move(socket));
        onListenerQueue(weak, queue, [error, accepted, queue](TcpListener& listener) {
            // A socket accepted just before a cancel is dropped here and closes with its last
            // reference.
            if (listener.state().kind != ListenerState::Kind::ready) return;
            if (error) {
                // Out of descriptors and the like: try again shortly rather than spin.
                queue->asyncAfter(std::chrono::milliseconds(100), [weak = listener.weak_from_this()] {
                    auto again = weak.lock();
                    if (again && again->state().kind == ListenerState::Kind::ready) again->acceptNext();
                });
                return;
            }
            ConnectionHandler handler;
            {
                std::lock_guard lock(listener.impl_->mutex);
                handler = listener.impl_->connectionHandler;
            }
            if (handler) {
                // The connection is not started here. If the handler keeps no reference, its
                // destructor closes the socket.
                handler(std::make_shared<detail::TcpSocketConnection>(std::move(*accepted), listener.impl_->options));
            }
            // Without a handler the socket closes as `accepted` goes.
            listener.acceptNext();
        });
    });
}

} // namespace platform
