#pragma once

#include "Platform/Foundation/Bytes.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace lynt {

// The byte stream to the Mac, shared by the client and its reader. Failures are thrown and
// pass through the client unchanged.
class RFBTransport {
public:
    virtual ~RFBTransport() = default;

    // The next chunk received, of any length, or nothing once the peer has closed the stream.
    virtual asio::awaitable<std::optional<Bytes>> receive() = 0;
    // Writes one block.
    virtual asio::awaitable<void> send(Bytes bytes) = 0;
    // The peer's numeric address, possibly in square brackets or with a "%zone" suffix.
    virtual std::optional<std::string> remoteHost() const = 0;
    // True only when the stream is known to go straight to the peer: no proxy, and confirmed.
    virtual asio::awaitable<bool> isDirectConnection() = 0;

    // Called by the reader before each receive() with how many more bytes it needs at least. A
    // transport that can only read exact counts uses it to size its read; a chunk may still be
    // shorter or longer.
    virtual void expect(std::size_t count) { (void)count; }
};

} // namespace lynt
