#pragma once

// An RFB transport over a platform connection (TCP to the Mac's screen sharing):
//
//   auto connection = platform::makeTcpConnection(runtime, "192.168.1.20", 5900, options);
//   connection->start(queue);
//   auto transport = std::make_shared<lynt::RFBConnectionTransport>(connection);
//   lynt::RFBClient client(transport, lynt::RFBAuth::randomBytes, lynt::RFBAuth::pinnedARDGroups(), runtime.clock());
//
// Completions are handed back to the awaiting coroutine's executor. A connection failure is
// thrown as RFBTransportError; cancelling the connection ends a pending receive with ECANCELED.

#include "LyntKit/VNC/RFBTransport.h"
#include "Platform/Network/Connection.h"

#include <memory>
#include <stdexcept>

namespace lynt {

class RFBTransportError : public std::runtime_error {
public:
    explicit RFBTransportError(platform::NetworkError error)
        : std::runtime_error(error.description()), error_(error) {}
    const platform::NetworkError& error() const { return error_; }

private:
    platform::NetworkError error_;
};

class RFBConnectionTransport final : public RFBTransport {
public:
    explicit RFBConnectionTransport(std::shared_ptr<platform::Connection> connection);

    asio::awaitable<std::optional<Bytes>> receive() override;
    asio::awaitable<void> send(Bytes bytes) override;
    std::optional<std::string> remoteHost() const override;
    // A TCP connection that is ready goes straight to its peer: no proxy is ever configured.
    asio::awaitable<bool> isDirectConnection() override;
    void expect(std::size_t count) override { expected_ = count; }

    const std::shared_ptr<platform::Connection>& connection() const { return connection_; }

private:
    std::shared_ptr<platform::Connection> connection_;
    std::size_t expected_ = 1;
    bool ended_ = false;
};

} // namespace lynt
