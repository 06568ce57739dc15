#pragma once

#include "LyntKit/Channel/HandshakeTypes.h"
#include "LyntKit/Crypto/NoiseHandshake.h"
#include "Platform/Crypto/X25519.h"

#include <functional>
#include <optional>
#include <variant>

namespace lynt {

// The host's (responder's) role in the connection handshake, one per connection: receiveFirst()
// answers the device's frame 1, receiveFinal() its frame 3. Refusals are answers too, never
// exceptions: whatever the device sends, the host replies with bytes or a two-byte rejection.
class HostHandshake {
public:
    // Claims one attempt on the pairing window: its current ticket, or nothing when pairing is
    // closed or used up. Called once per pairing attempt, before any of the attempt is parsed.
    using AdmitPairing = std::function<std::optional<PairingTicket>()>;

    struct Reply {
        Bytes bytes; // the next handshake frame body
    };
    struct Reject {
        Bytes bytes; // the two-byte rejection to send before ending
        Rejection rejection;
    };
    struct Done {
        HandshakeResult result;
    };
    using Outcome = std::variant<Reply, Reject, Done>;

    HostHandshake(platform::X25519PrivateKey staticKey, HostIntro intro, AdmitPairing admitPairing);

    // Never Done.
    Outcome receiveFirst(BytesView body);
    // Never Reply.
    Outcome receiveFinal(BytesView body);

    // Read by the session once done: how the device authenticated, and the ticket it paired with.
    HandshakeMode mode() const { return mode_; }
    const std::optional<PairingTicket>& ticket() const { return ticket_; }

private:
    Bytes answerFirst(BytesView message1);

    HandshakeMode mode_ = HandshakeMode::reconnect;
    std::optional<PairingTicket> ticket_;
    platform::X25519PrivateKey staticKey_;
    HostIntro intro_;
    AdmitPairing admitPairing_;
    std::optional<NoiseHandshake> noise_;
};

} // namespace lynt
