#pragma once

// Internal to Platform/Network: a Connection over an asio stream socket (TCP or Unix).

#include "Platform/Network/Connection.h"
#include "Platform/Network/SocketOptions.h"
#include "Platform/Network/SocketWriter.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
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
        applyOptions();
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
            asio::async_connect(connection.socket_, endpoints,
                                connection.onQueue([](StreamSocketConnection& connection, std::error_code error,
                                                      const typename Protocol::endpoint&) {
                                    if (connection.connectTimeout_) connection.connectTimeout_->cancel();
                                    if (error) {
                                        connection.transportFailed(networkError(error));
                                        return;
                                    }
                                    connection.applyOptions();
                                    connection.transportReady();
                                }));
        }));
    }

    void applyOptions() {
        if (options_) applyTcpSocketOptions(socket_.native_handle(), *options_);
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
        // Filling: one completion for the whole body of a large message instead of one per segment.
        if (fill) {
            asio::async_read(socket_, asio::buffer(into.data(), into.size()), std::move(done));
        } else {
            socket_.async_read_some(asio::buffer(into.data(), into.size()), std::move(done));
        }
    }

    void writeAll(const std::vector<BytesView>& buffers) override {
        if (!writer_) {
            std::error_code error;
            socket_.non_blocking(true, error);
            if (error) return reportWrite(error.value());
            writer_.emplace(socket_.native_handle());
        }
        if (auto outcome = writer_->write(buffers, [weak = std::weak_ptr<StreamSocketConnection>(self())](int error) {
                if (auto connection = weak.lock()) connection->reportWrite(error);
            })) {
            reportWrite(*outcome);
        }
    }

    // Any thread: the end of a write, answered on the queue.
    void reportWrite(int error) {
        auto queue = this->queue();
        if (!queue) return;
        queue->async([connection = self(), error] {
            if (error) {
                connection->transportFailed(NetworkError{error});
            } else {
                connection->writeFinished();
            }
        });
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
    std::optional<SocketWriter> writer_; // queue only, made with the first write
};

using TcpSocketConnection = StreamSocketConnection<asio::ip::tcp>;
using UnixSocketConnection = StreamSocketConnection<asio::local::stream_protocol>;

} // namespace platform::detail
