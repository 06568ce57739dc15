// Each handshake read operation on arbitrary bytes, at the step where a peer's message arrives.
// The first byte picks the message and the pattern; the rest is the message.
#include "LyntKit/Crypto/NoiseError.h"
#include "LyntKit/Crypto/NoiseHandshake.h"
#include "Platform/Crypto/CryptoError.h"

#include <cstddef>
#include <cstdint>

using lynt::NoiseHandshake;
using platform::X25519PrivateKey;

namespace {

// Hands out the same key on every call, so the handshake's ephemeral keys do not vary between
// runs.
NoiseHandshake::EphemeralSource fixed(std::uint8_t fill) {
    return [fill] { return X25519PrivateKey::fromRaw(platform::Bytes(32, fill)); };
}

// The roles differ in their static fill (1 or 2) and ephemeral fill (3 or 4) but share the
// prologue and PSK, without which even genuine messages would not be accepted.
NoiseHandshake party(NoiseHandshake::Role role, bool psk) {
    const bool initiator = role == NoiseHandshake::Role::initiator;
    NoiseHandshake handshake(role, X25519PrivateKey::fromRaw(platform::Bytes(32, initiator ? 1 : 2)),
                             platform::asBytes("lynt handshake v2"), psk, fixed(initiator ? 3 : 4));
    if (psk) {
        handshake.setPSK(platform::SecretBytes(platform::Bytes(32, 5)));
    }
    return handshake;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool psk = data[0] & 1;
    // A first byte of 5 gives psk true and 2 % 3 = 2, so the input is read as message 3.
    const int message = (data[0] >> 1) % 3;
    const platform::BytesView input(data + 1, size - 1);
    // Either caught error is a normal refusal and skips the remaining steps; any other exception
    // escapes and counts as a failure.
    try {
        NoiseHandshake initiator = party(NoiseHandshake::Role::initiator, psk);
        NoiseHandshake responder = party(NoiseHandshake::Role::responder, psk);
        if (message == 0) {
            responder.readMessage1(input);
            // Reached only if the input was accepted, to check that the state it leaves can carry
            // on.
            responder.writeMessage2({});
        } else if (message == 1) {
            responder.readMessage1(initiator.writeMessage1({}));
            initiator.readMessage2(input);
            initiator.writeMessage3({});
        } else {
            // Genuine messages 1 and 2 bring the responder to the step where it expects message 3.
            responder.readMessage1(initiator.writeMessage1({}));
            initiator.readMessage2(responder.writeMessage2({}));
            responder.readMessage3(input);
            responder.datagramKeys();
        }
    } catch (const lynt::NoiseError&) {
    } catch (const platform::CryptoError&) {
    }
    return 0;
}
