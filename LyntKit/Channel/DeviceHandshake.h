#pragma once

#include "LyntKit/Channel/HandshakeTypes.h"
#include "LyntKit/Crypto/CPace.h"
#include "LyntKit/Crypto/NoiseHandshake.h"
#include "Platform/Crypto/X25519.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace lynt {

// The device's (initiator's) role in the connection handshake: start() gives frame 1,
// finish() turns the host's frame 2 into frame 3 and the result. Used once, then dropped.
class DeviceHandshake {
public:
    struct Pair {
        std::string code;
    };
    struct Reconnect {
        // Whether the device trusts this host and its static key.
        std::function<bool(const HostIntro&, const platform::X25519PublicKey&)> verify;
    };
    using Mode = std::variant<Pair, Reconnect>;

    DeviceHandshake(platform::X25519PrivateKey staticKey, DeviceIntro intro, Mode mode);

    // The body of frame 1. CPace, JSON and Noise errors are thrown unchanged.
    Bytes start();

    struct Finished {
        Bytes reply; // the body of frame 3
        HandshakeResult result;
    };
    // Throws HandshakeError::rejected for a rejection, malformed for anything it cannot parse or
    // check, unknownHost when verify refuses; errors of CPace and of message 3 pass unchanged.
    Finished finish(BytesView reply);

    // The rejection a two-byte rejection body names; malformed for anything else.
    static Rejection rejection(BytesView body);

    HandshakeMode handshakeMode() const { return handshakeMode_; }

private:
    HandshakeMode handshakeMode_;
    NoiseHandshake noise_;
    DeviceIntro intro_;
    Mode mode_;
    std::optional<CPace> cpace_;
    Bytes sid_;
};

} // namespace lynt
