#pragma once

#include "Platform/Network/Connection.h"
#include "Platform/Network/SocketOptions.h"
#include "Platform/Runtime/Runtime.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// An outgoing TCP connection in the setup state. `host` is a numeric address or a name; the
// connection fails with ETIMEDOUT when not established within options.connectionTimeout, and
// carries the socket options once connected.
std::shared_ptr<Connection> makeTcpConnection(Runtime& runtime, std::string host, std::uint16_t port,
                                              const TcpSocketOptions& options);

// An outgoing Unix stream connection to the socket at `path`, in the setup state.
std::shared_ptr<Connection> makeUnixConnection(Runtime& runtime, std::string path);

} // namespace platform
