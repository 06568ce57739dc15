#include "LyntKit/Channel/PairingVerdict.h"

namespace lynt {

std::optional<PairingVerdict::Outcome> PairingVerdict::outcome(const SecureChannel::Event& event) {
    if (decided_) return std::nullopt;
    if (const auto* authenticated = std::get_if<SecureChannel::Authenticated>(&event)) {
        peer_ = authenticated->peer;
        return std::nullopt;
    }
    if (const auto* received = std::get_if<SecureChannel::Received>(&event)) {
        if (received->message.as<Message::Authenticated>() != nullptr) {
            if (!peer_ || !peer_->host) return std::nullopt;
            decided_ = true;
            return Paired{*peer_->host, peer_->staticKey};
        }
        if (const auto* bye = received->message.as<Message::Bye>()) {
            decided_ = true;
            return Refused{bye->reason};
        }
        return std::nullopt;
    }
    decided_ = true;
    return Closed{std::get<SecureChannel::Closed>(event).error};
}

} // namespace lynt
