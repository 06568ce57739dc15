/*
 * Bridges a callback-based platform connection to coroutines. Both receive() and send() start an
 * operation, suspend, and resume when its callback posts the result to the awaiting coroutine's
 * executor; errors are thrown there, not in the callback. A size given to expect() applies to the
 * next receive() that reaches the connection, and once the stream has ended receive() no longer
 * touches it.
 */
#include "LyntKit/VNC/RFBConnectionTransport.h"

#include "LyntKit/VNC/RFBLimits.h"

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace lynt {
namespace {

// Packs the callback's three arguments into one value for co_await to return.
struct Received {
    std::optional<Bytes> content;
    bool complete = false;
    std::optional<platform::NetworkError> error;
};

} // namespace

RFBConnectionTransport::RFBConnectionTransport(std::shared_ptr<platform::Connection> connection)
    : connection_(std::move(connection)) {}

asio::awaitable<std::optional<Bytes>> RFBConnectionTransport::receive() {
    if (ended_) co_return std::nullopt;
    // The connection reads exact counts: ask for what the reader still needs, so a short
    // message never waits for bytes the server has no reason to send.
    const std::size_t wanted = std::clamp<std::size_t>(expected_, 1, RFBLimits::maxRead);
    // The hint serves one read; without a new expect() the next one asks for a single byte.
    expected_ = 1;
    auto connection = connection_;
    // Named, not a temporary inside co_await (g++ 12).
    auto initiation = [connection, wanted](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        // The connection's completions are copyable functions; the handler is move-only.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        // The callback shares the handler through `held` and moves from it when invoked, so the
        // connection must complete each receive just once.
        connection->receive(wanted, [held, executor](std::optional<Bytes> content, bool complete,
                                                     std::optional<platform::NetworkError> error) {
            asio::post(executor, [held, received = Received{std::move(content), complete, error}]() mutable {
                std::move(*held)(std::move(received));
            });
        });
    };
    Received received =
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Received)>(initiation, asio::use_awaitable);
    if (received.error) throw RFBTransportError(*received.error);
    // Bytes that arrive together with the end are still returned below; the next call then reports
    // nullopt.
    if (received.complete) ended_ = true;
    if (!received.content || received.content->empty()) co_return std::nullopt;
    co_return std::move(received.content);
}

asio::awaitable<void> RFBConnectionTransport::send(Bytes bytes) {
    auto connection = connection_;
    // Owns the bytes and moves them into the connection, so it can be started only once.
    auto initiation = [connection, bytes = std::move(bytes)](auto handler) mutable {
        auto executor = asio::get_associated_executor(handler);
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        connection->send(std::move(bytes), [held, executor](std::optional<platform::NetworkError> error) {
            asio::post(executor, [held, error] { std::move(*held)(error); });
        });
    };
    // The error is an ordinary optional value in the completion signature, so Asio returns it
    // instead of throwing, and the line below does the throwing.
    const std::optional<platform::NetworkError> error =
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<platform::NetworkError>)>(
            initiation, asio::use_awaitable);
    if (error) throw RFBTransportError(*error);
}

std::optional<std::string> RFBConnectionTransport::remoteHost() const {
    const auto endpoint = connection_->remoteEndpoint();
    if (!endpoint || endpoint->host.empty()) return std::nullopt;
    return endpoint->host;
}

// Answers for the moment of the call: false until the connection is ready and its peer's host is
// known.
asio::awaitable<bool> RFBConnectionTransport::isDirectConnection() {
    const auto endpoint = connection_->remoteEndpoint();
    co_return connection_->state().kind == platform::ConnectionState::Kind::ready && endpoint &&
        !endpoint->host.empty();
}

} // namespace lynt
