// The session's services: applications, clipboard, sound, displays and screen mode, on the
// session's fields. These are the points where the dispatch, the hello and the teardown hand
// over; the service components fill them.

#include "Host/Net/HostSession.h"

namespace host {

void HostSession::setAudio(bool) {}

void HostSession::stopAudio() {
    if (auto streamer = std::exchange(audio, nullptr)) streamer->stop();
}

void HostSession::showDisplay(std::uint32_t) {}

void HostSession::applyScreenMode() {}

void HostSession::sendApps() {}

void HostSession::switchApp(int) {}

void HostSession::activateApp(std::int32_t) {}

void HostSession::writeClipboard(const std::string&, bool) {}

void HostSession::screenParametersChanged() {}

} // namespace host
