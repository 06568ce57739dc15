// The session's picture: stream setup, frame pacing and the UDP path, on the session's fields.
// These are the points where the dispatch and the hello hand over; the stream components fill them.

#include "Host/Net/HostSession.h"

namespace host {

void HostSession::configure(const lynt::Viewport&) {}

void HostSession::acknowledge(std::uint32_t) {}

void HostSession::udpConfirmed() {}

void HostSession::forceKeyframe() {}

} // namespace host
