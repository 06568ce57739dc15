#pragma once

#include "LyntKit/Channel/HandshakeTypes.h"
#include "LyntKit/Channel/SecureChannel.h"

#include <optional>
#include <string>
#include <variant>

namespace lynt {

// On the device: watches the events of one pairing connection and decides once whether the
// host confirmed the pairing, refused it, or the connection ended first. Driven by the
// channel's events on its queue.
class PairingVerdict {
public:
    struct Paired {
        HostIntro host;
        platform::X25519PublicKey hostKey;
    };
    struct Refused {
        std::string reason;
    };
    struct Closed {
        std::optional<ChannelError> error; // none for an orderly close
    };
    using Outcome = std::variant<Paired, Refused, Closed>;

    // The verdict when this event decides it; nothing before and ever after. Authentication
    // alone decides nothing: only the host's confirmation message pairs.
    std::optional<Outcome> outcome(const SecureChannel::Event& event);

    const std::optional<SecurePeer>& peer() const { return peer_; }
    bool decided() const { return decided_; }

private:
    std::optional<SecurePeer> peer_;
    bool decided_ = false;
};

} // namespace lynt
