#pragma once

#include "Platform/Desktop/Geometry.h"
#include "Platform/X11/XConnection.h"

namespace platform::x11randr {

// The root position of global (0, 0): the primary output's top-left corner, else the root's.
// The connection must have asked for RandR 1.5.
Point globalOrigin(XConnection& connection, std::chrono::milliseconds deadline = XConnection::kReplyDeadline);

} // namespace platform::x11randr
