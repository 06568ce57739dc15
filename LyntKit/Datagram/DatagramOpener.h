#pragma once

#include "LyntKit/Crypto/DatagramCipher.h"
#include "LyntKit/Crypto/ReplayWindow.h"
#include "LyntKit/Datagram/DatagramKind.h"
#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Foundation/Bytes.h"

#include <cstdint>
#include <optional>

namespace lynt {

// Opens one receiver's datagrams and refuses replays. Not synchronised: the owner serialises calls.
class DatagramOpener {
public:
    struct Opened {
        DatagramKind kind;
        Bytes body;
        std::uint64_t sequence;
    };

    // The key of the receiving direction; the token must be Datagram::tokenLength bytes
    // (std::invalid_argument otherwise).
    DatagramOpener(const platform::SecretKey32& key, BytesView token);

    // None for a short, foreign, unauthentic, empty, unknown-kind or replayed datagram, without
    // saying which. Only an authentic datagram of a known kind is recorded by the replay window.
    std::optional<Opened> open(BytesView datagram);

    const Bytes& token() const { return token_; }

private:
    Bytes token_;
    DatagramCipher cipher_;
    ReplayWindow window_;
};

} // namespace lynt
