#pragma once

#include "Platform/Network/Connection.h"

#include <memory>
#include <utility>

namespace platform {

// Two connected in-memory connections, both in the setup state: what one sends the other
// receives. Each side runs on the queue it is started with; bytes sent before the other side has
// started wait for it. Cancelling one side ends the other's stream; sending to a side that has
// closed fails with EPIPE. No sockets, so a virtual runtime runs them entirely with runUntilIdle().
std::pair<std::shared_ptr<Connection>, std::shared_ptr<Connection>> makeConnectionPair();

} // namespace platform
