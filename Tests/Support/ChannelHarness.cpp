/*
 * Records what a secure channel reports and builds the handshakes for both of its ends. The
 * recorder turns each event into a text line plus its typed value under one mutex, and the getters
 * return copies under the same mutex, so a test can look while the channel still runs.
 */
#include "Tests/Support/ChannelHarness.h"

namespace testsupport {

// The returned function holds a plain pointer to this object, which must outlive the channel that
// calls it.
std::function<void(const lynt::SecureChannel::Event&)> ChannelEvents::recorder() {
    return [this](const lynt::SecureChannel::Event& event) {
        std::lock_guard lock(mutex_);
        if (const auto* authenticated = std::get_if<lynt::SecureChannel::Authenticated>(&event)) {
            peer_ = authenticated->peer;
            lines_.push_back(authenticated->peer.mode == lynt::HandshakeMode::pair ? "authenticated pairing"
                                                                                  : "authenticated reconnect");
        } else if (const auto* received = std::get_if<lynt::SecureChannel::Received>(&event)) {
            messages_.push_back(received->message);
            lines_.push_back("message " + std::to_string(int(received->message.kind())));
        } else {
            // Closed is the only alternative left here; std::get would throw for any other event
            // type.
            const auto& closed = std::get<lynt::SecureChannel::Closed>(event);
            closed_ = true;
            error_ = closed.error;
            lines_.push_back(closed.error ? "closed: " + lynt::describe(*closed.error) : "closed");
        }
    };
}

std::vector<std::string> ChannelEvents::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<lynt::Message> ChannelEvents::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::optional<lynt::SecurePeer> ChannelEvents::peer() const {
    std::lock_guard lock(mutex_);
    return peer_;
}

bool ChannelEvents::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::optional<lynt::ChannelError> ChannelEvents::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::shared_ptr<lynt::HostHandshake> ChannelIdentities::host(bool pairingOpen) const {
    // With pairing closed the ticket stays empty, and the handshake is told so whenever it asks.
    // The lambda owns a copy, so it does not depend on this object.
    std::optional<lynt::PairingTicket> ticket;
    if (pairingOpen) ticket = lynt::PairingTicket{code, 1};
    return std::make_shared<lynt::HostHandshake>(hostKey, hostIntro, [ticket] { return ticket; });
}

// A typedCode that differs from code gives the wrong-code case.
std::shared_ptr<lynt::DeviceHandshake> ChannelIdentities::pairingDevice(const std::string& typedCode) const {
    return std::make_shared<lynt::DeviceHandshake>(deviceKey, deviceIntro, lynt::DeviceHandshake::Pair{typedCode});
}

std::shared_ptr<lynt::DeviceHandshake> ChannelIdentities::reconnectingDevice() const {
    // This check accepts whatever host intro and key it is shown.
    return std::make_shared<lynt::DeviceHandshake>(
        deviceKey, deviceIntro, lynt::DeviceHandshake::Reconnect{[](const lynt::HostIntro&, const platform::X25519PublicKey&) {
            return true;
        }});
}

} // namespace testsupport
