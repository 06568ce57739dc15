#pragma once

// Server bytes for the RFB fuzz targets: the input in chunks whose sizes the input also picks,
// so short reads and reads across chunk boundaries are both exercised.

#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBTransport.h"
#include "Platform/Runtime/Coroutine.h"
#include "Platform/Runtime/Runtime.h"

#include <asio/co_spawn.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace rfbfuzz {

class Transport : public lynt::RFBTransport {
public:
    Transport(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    asio::awaitable<std::optional<lynt::Bytes>> receive() override {
        if (position_ >= size_) co_return std::nullopt;
        // Each chunk is 1 to 256 bytes, its length taken from the byte before it.
        const std::size_t length = std::min<std::size_t>(std::size_t(data_[position_]) + 1, size_ - position_ - 1);
        ++position_;
        if (length == 0) co_return std::nullopt;
        lynt::Bytes chunk(data_ + position_, data_ + position_ + length);
        position_ += length;
        co_return chunk;
    }
    asio::awaitable<void> send(lynt::Bytes) override { co_return; }
    std::optional<std::string> remoteHost() const override { return "192.168.1.20"; }
    asio::awaitable<bool> isDirectConnection() override { co_return true; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Runs the coroutine to its end on a virtual runtime: true when it returned, false when it
// threw an RFBError. Any other exception, or never finishing, is a bug.
inline bool completes(platform::Runtime& runtime, asio::awaitable<void> work) {
    auto queue = runtime.makeQueue("fuzz");
    bool done = false;
    bool failed = false;
    asio::co_spawn(platform::QueueExecutor(queue), std::move(work), [&](std::exception_ptr error) {
        done = true;
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const lynt::RFBError&) {
            failed = true;
        } catch (...) {
            std::abort();
        }
    });
    runtime.runUntilIdle();
    if (!done) std::abort();
    return !failed;
}

} // namespace rfbfuzz
