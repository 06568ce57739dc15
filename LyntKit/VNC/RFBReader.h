#pragma once

// The receive side of an RFB connection: turns transport chunks into exact-length reads and
// measures how long it waited for the network.
//
//   RFBReader reader(transport, runtime.clock());
//   Bytes header = co_await reader.bytes(12);
//   std::uint32_t length = co_await reader.u32();
//
// Large payloads are consumed piecewise without copying: co_await reader.fill(k), then read or
// skip the k bytes at buffer.data() + offset and call consume(k).
//
// Cancellation is cooperative: cancel() (any thread) sets a flag that checkCancelled() turns
// into RFBCancelled; fill() checks it before every receive, and the decoders check it before
// each rectangle, tile, compressed piece and every 64 raw rows. A receive already waiting is not
// woken: close the transport as well to stop at once.

#include "LyntKit/VNC/RFBTransport.h"
#include "Platform/Runtime/Clock.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lynt {

class RFBReader {
public:
    // The clock measures `waited`; it must outlive the reader. Without one, the steady clock.
    explicit RFBReader(std::shared_ptr<RFBTransport> transport);
    RFBReader(std::shared_ptr<RFBTransport> transport, const platform::Clock& clock);
    RFBReader(const RFBReader&) = delete;
    RFBReader& operator=(const RFBReader&) = delete;

    // Exactly `count` bytes, consumed. 0 or less gives none without touching the transport; more
    // than RFBLimits::maxRead throws RFBError::tooLarge("read") before reading anything.
    asio::awaitable<Bytes> bytes(std::int64_t count);
    // Four bytes as a big-endian value.
    asio::awaitable<std::uint32_t> u32();
    // Makes at least `count` unconsumed bytes available without consuming them. Throws
    // connectionClosed when the stream ends first, tooLarge("receive buffer") when the unconsumed
    // bytes would pass RFBLimits::maxBuffered; transport errors pass through.
    asio::awaitable<void> fill(std::size_t count);

    // Marks `count` bytes at `offset` as used (after fill()).
    void consume(std::size_t count) {
        offset += count;
        bytesRead += count;
    }
    std::size_t available() const { return buffer.size() - offset; }
    const std::uint8_t* unread() const { return buffer.data() + offset; }

    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // Throws RFBCancelled once cancel() was called.
    void checkCancelled() const;

    const std::shared_ptr<RFBTransport>& transport() const { return transport_; }
    const platform::Clock& clock() const { return clock_; }

    // Received and partly consumed data; bytes before `offset` are used up.
    Bytes buffer;
    std::size_t offset = 0;
    // Bytes handed to callers or skipped since creation.
    std::size_t bytesRead = 0;
    // Time spent inside transport receives; the update loop sets it back to zero per update.
    platform::Duration waited{};

private:
    std::shared_ptr<RFBTransport> transport_;
    const platform::Clock& clock_;
    std::atomic<bool> cancelled_{false};
};

} // namespace lynt
