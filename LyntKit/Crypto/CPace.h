#pragma once

#include "Platform/Crypto/SecretBytes.h"
#include "Platform/Crypto/X25519.h"
#include "Platform/Foundation/Bytes.h"

#include <array>
#include <functional>
#include <string_view>
#include <vector>

namespace lynt {

// CPace over X25519 (balanced password-authenticated key exchange): both parties map the code,
// the channel identifier and the session identifier to a secret generator, exchange their shares
// X25519(scalar, generator), and hash the shared point into a 64-byte intermediate session key.
// Equal codes give equal keys; a wrong code gives unrelated ones.
class CPace {
public:
    static constexpr std::string_view domain = "CPace255-Lynt";

    // Where the secret scalar comes from; a fresh random key unless a test supplies its own.
    using ScalarSource = std::function<platform::X25519PrivateKey()>;

    // Throws CPaceError::invalidPoint when the own share comes out all zero.
    CPace(std::string_view password, BytesView channel, BytesView sid, ScalarSource scalars = {});

    const platform::X25519PublicKey& share() const { return share_; }

    // The 64-byte ISK. Both parties pass the shares in initiator-then-responder order. Throws
    // CPaceError::invalidPoint when the shared point is all zero and platform::CryptoError when
    // the peer's share is not 32 bytes.
    platform::SecretBytes sessionKey(BytesView peerShare, BytesView sid, BytesView initiatorShare,
                                     BytesView responderShare) const;

    // The generator's u-coordinate, little-endian. Logs one line for every generator derived.
    static std::array<std::uint8_t, 32> generator(std::string_view password, BytesView channel, BytesView sid);
    // The unsigned LEB128 length of the bytes, then the bytes.
    static Bytes prefixed(BytesView bytes);
    // The concatenation of each string's prefixed UTF-8 bytes.
    static Bytes channel(const std::vector<std::string_view>& parts);

private:
    platform::X25519PrivateKey scalar_;
    platform::X25519PublicKey share_{};
};

} // namespace lynt
