#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <optional>

namespace lynt {

// The layout of one media datagram: an 8-byte token and the 8-byte big-endian sequence in the
// clear (both authenticated), then the sealed kind byte and payload, then the 16-byte tag.
struct Datagram {
    Datagram() = delete;

    static constexpr std::size_t tokenLength = 8;
    static constexpr std::size_t sequenceLength = 8;
    static constexpr std::size_t headerLength = tokenLength + sequenceLength;
    static constexpr std::size_t maxFragmentPayload = 1100;
    // token 8 + sequence 8 + kind 1 + tag 16
    static constexpr std::size_t overhead = 33;

    // A fresh random token naming one session's registration.
    static Bytes newToken();

    // The first 8 bytes of a datagram of at least `overhead` bytes; none for anything shorter.
    static std::optional<Bytes> token(BytesView datagram);
};

} // namespace lynt
