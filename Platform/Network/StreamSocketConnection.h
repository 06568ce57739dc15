#pragma once

// Internal to Platform/Network: a Connection over an asio stream socket (TCP or Unix).

#include "Platform/Network/Connection.h"
#include "Platform/Network/SocketOptions.h"
#include "Platform/Network/SocketWriter.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::detail {

inline NetworkError networkError(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == asio::error::get_system_category()) {
        return NetworkError{error.value()};
    }
    return NetworkError{error == asio::error::eof ? ECONNRESET : EHOSTUNREACH};
}

template <class Protocol>
class StreamSocketConnection final : public Connection {
public:
    using Socket = typename Protocol::socket;
    using Endpoints = std::vector<typename Protocol::endpoint>;
    // Finds the addresses to try and reports them, on any thread.
    using Resolver = std::function<void(std::function<void(std::error_code, Endpoints)> done)>;

    // An accepted socket: ready as soon as it is started.
    StreamSocketConnection(Socket socket, std::optional<TcpSocketOptions> options)
        : socket_(std::move(socket)), options_(options) {
        prepareOpenSocket();
        markOpen();
    }

    // An outgoing connection, failing with ETIMEDOUT when not open within `timeout` (zero: none).
    StreamSocketConnection(asio::io_context& context, Resolver resolver, std::optional<TcpSocketOptions> options,
                           Duration timeout)
        : socket_(context), resolver_(std::move(resolver)), options_(options), timeout_(timeout) {}

    ~StreamSocketConnection() override {
        if (writer_) writer_->stop();
        std::error_code ignored;
        socket_.close(ignored);
    }

private:
    std::shared_ptr<StreamSocketConnection> self() {
        return std::static_pointer_cast<StreamSocketConnection>(shared_from_this());
    }

    // Hands an asio completion to the queue, doing nothing once the connection is gone.
    template <class F>
    auto onQueue(F f) {
        return [weak = std::weak_ptr<StreamSocketConnection>(self()), f = std::move(f)](auto&&... args) mutable {
            auto connection = weak.lock();
            if (!connection) return;
            auto queue = connection->queue();
            if (!queue) return;
            queue->async([connection, f = std::move(f), ... args = std::forward<decltype(args)>(args)]() mutable {
                f(*connection, args...);
            });
        };
    }

    void openTransport() override {
        if (timeout_ > Duration::zero()) {
            connectTimeout_ = WorkItem::make([weak = std::weak_ptr<StreamSocketConnection>(self())] {
                if (auto connection = weak.lock()) connection->transportFailed(NetworkError{ETIMEDOUT});
            });
            queue()->asyncAfter(timeout_, connectTimeout_);
        }
        resolver_(onQueue([](StreamSocketConnection& connection, std::error_code error, Endpoints endpoints) {
            if (connection.transportClosed_) return;
            if (error) {
                connection.transportFailed(networkError(error));
                return;
            }
            connection.connectTo(std::make_shared<const Endpoints>(std::move(endpoints)), 0, {});
        }));
    }

    // Tries the addresses in turn. Each attempt is started and answered on the queue, where the
    // socket is also closed, so no step touches the socket from another thread.
    void connectTo(std::shared_ptr<const Endpoints> endpoints, std::size_t index, std::error_code last) {
        if (transportClosed_) return;
        if (index >= endpoints->size()) {
            transportFailed(last ? networkError(last) : NetworkError{EHOSTUNREACH});
            return;
        }
        std::error_code ignored;
        socket_.close(ignored);
        socket_.async_connect((*endpoints)[index], onQueue([endpoints, index](StreamSocketConnection& connection,
                                                                              std::error_code error) {
            if (connection.transportClosed_) return;
            if (error) {
                connection.connectTo(endpoints, index + 1, error);
                return;
            }
            if (connection.connectTimeout_) connection.connectTimeout_->cancel();
            connection.prepareOpenSocket();
            connection.transportReady();
        }));
    }

    // Once open: the socket options, and the non-blocking mode the queue's own reads and the
    // writer rely on (it can fail only on a descriptor every later call fails on as well).
    void prepareOpenSocket() {
        if (options_) applyTcpSocketOptions(socket_.native_handle(), *options_);
        std::error_code ignored;
        socket_.non_blocking(true, ignored);
        writer_.emplace(socket_.native_handle());
    }

    void readSome(std::span<std::uint8_t> into, bool fill) override {
        auto done = onQueue([](StreamSocketConnection& connection, std::error_code error, std::size_t size) {
            if (size > 0) {
                connection.bytesArrived(size); // an end or error after them shows on the next read
            } else if (error == asio::error::eof) {
                connection.endOfStream();
            } else if (error) {
                connection.transportFailed(networkError(error));
            } else {
                connection.bytesArrived(0);
            }
        });
        if (fill) {
            // A large body takes at once what the socket already holds, here on the queue, instead
            // of one round through the reactor and back for every piece.
            std::error_code error;
            std::size_t taken = 0;
            while (!error && taken < into.size()) {
                const std::size_t n = socket_.read_some(asio::buffer(into.data() + taken, into.size() - taken), error);
                taken += n;
                if (n == 0) break;
            }
            if (error == asio::error::would_block || error == asio::error::try_again) error.clear();
            // Answered later, as every read is, and as above: bytes first, an end or error after them on the next read.
            if (taken > 0 || error) return done(error, taken);
        }
        // Otherwise one read at a time, started here on the queue: a composed read would start its
        // later steps on whichever worker ran the last, racing a close on the queue. The connection
        // asks again until a large body is full.
        socket_.async_read_some(asio::buffer(into.data(), into.size()), std::move(done));
    }

    void writeAll(const std::vector<BytesView>& buffers) override {
        auto finished = onQueue([](StreamSocketConnection& connection, int error) {
            if (error) {
                connection.transportFailed(NetworkError{error});
            } else {
                connection.writeFinished();
            }
        });
        if (auto outcome = writer_->write(buffers, finished)) finished(*outcome);
    }

    void shutdownSend() override {
        std::error_code ignored;
        socket_.shutdown(asio::socket_base::shutdown_send, ignored);
    }

    void closeTransport() override {
        transportClosed_ = true;
        if (writer_) writer_->stop();
        if (connectTimeout_) connectTimeout_->cancel();
        std::error_code ignored;
        socket_.close(ignored);
    }

    std::optional<Endpoint> transportRemoteEndpoint() const override {
        std::error_code error;
        auto endpoint = socket_.remote_endpoint(error);
        if (error) return std::nullopt;
        return Endpoint::fromSocketAddress(endpoint.data(), socklen_t(endpoint.size()));
    }

    Socket socket_;
    Resolver resolver_;
    bool transportClosed_ = false;
    std::optional<TcpSocketOptions> options_;
    Duration timeout_{};
    std::shared_ptr<WorkItem> connectTimeout_;
    std::optional<SocketWriter> writer_; // queue only, made once the socket is open
};

using TcpSocketConnection = StreamSocketConnection<asio::ip::tcp>;
using UnixSocketConnection = StreamSocketConnection<asio::local::stream_protocol>;

} // namespace platform::detail
