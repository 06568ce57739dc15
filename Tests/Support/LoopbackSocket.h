#pragma once

// Plain sockets for tests that play a peer below the protocol: connections that say nothing,
// send raw bytes, or never read.

#include <cstdint>

namespace testsupport {

// A TCP connection to 127.0.0.1:`port` from the loopback address `from` ("127.0.0.2", ...),
// or -1 when it cannot be made.
int silentConnection(const char* from, std::uint16_t port);

// Whether the host ended the connection (its end of stream or a reset), without waiting.
bool endedByPeer(int fd);

// Closes with a reset instead of an orderly end.
void closeWithReset(int fd);

} // namespace testsupport
