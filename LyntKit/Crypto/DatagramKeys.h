#pragma once

#include "Platform/Crypto/SecretKey32.h"

namespace lynt {

// The two keys of a session's media datagrams, derived at the end of the handshake. The host
// (responder) seals with fromResponder and opens with fromInitiator; the device the reverse.
struct DatagramKeys {
    platform::SecretKey32 fromResponder;
    platform::SecretKey32 fromInitiator;

    friend bool operator==(const DatagramKeys&, const DatagramKeys&) = default;
};

} // namespace lynt
