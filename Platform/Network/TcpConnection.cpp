/*
 * Builds outgoing connections by pairing StreamSocketConnection with a resolver, a callable that
 * reports the addresses to try. Nothing is looked up or connected here: the resolver runs when the
 * connection opens its transport, and its answer goes through the connection's queue, where the
 * addresses are tried in turn.
 */
#include "Platform/Network/TcpConnection.h"

#include "Platform/Network/StreamSocketConnection.h"

#include <sys/un.h>

namespace platform {

std::shared_ptr<Connection> makeTcpConnection(Runtime& runtime, std::string host, std::uint16_t port,
                                              const TcpSocketOptions& options) {
    using Tcp = asio::ip::tcp;
    auto resolver = [&context = runtime.ioContext(), host = std::move(host),
                     port](std::function<void(std::error_code, detail::TcpSocketConnection::Endpoints)> done) {
        // The completion handler keeps a copy of this pointer, because destroying the resolver
        // when the lambda returns would cancel the lookup.
        auto lookup = std::make_shared<Tcp::resolver>(context);
        lookup->async_resolve(host, std::to_string(port), Tcp::resolver::numeric_service,
                              [lookup, done = std::move(done)](std::error_code error, Tcp::resolver::results_type results) {
                                  detail::TcpSocketConnection::Endpoints endpoints;
                                  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
                                  done(error, std::move(endpoints));
                              });
    };
    return std::make_shared<detail::TcpSocketConnection>(runtime.ioContext(), std::move(resolver), options,
                                                         options.connectionTimeout);
}

std::shared_ptr<Connection> makeUnixConnection(Runtime& runtime, std::string path) {
    using Local = asio::local::stream_protocol;
    auto resolver = [path = std::move(path)](std::function<void(std::error_code, detail::UnixSocketConnection::Endpoints)> done) {
        // The terminating zero must fit too: with the 108 bytes of Linux, 107 characters pass and
        // 108 are refused. Checked first because Local::endpoint throws on a longer path.
        if (path.size() >= sizeof(sockaddr_un::sun_path)) {
            done(std::error_code(ENAMETOOLONG, std::system_category()), {});
            return;
        }
        done({}, {Local::endpoint(path)});
    };
    return std::make_shared<detail::UnixSocketConnection>(runtime.ioContext(), std::move(resolver), std::nullopt,
                                                          Duration::zero());
}

} // namespace platform
