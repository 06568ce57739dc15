#pragma once

// A scripted in-memory RFB transport and a way to run the client's coroutines to completion on
// a virtual runtime.

#include "LyntKit/VNC/RFBTransport.h"
#include "Platform/Runtime/Coroutine.h"
#include "Platform/Runtime/Runtime.h"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rfbtest {

using platform::Bytes;

// Delivers the scripted chunks in order, then reports the end of the stream; records every send.
class ScriptedTransport : public lynt::RFBTransport {
public:
    std::deque<Bytes> incoming;
    std::vector<Bytes> sent;
    std::optional<std::string> host = "192.168.1.20";
    bool direct = true;
    int receives = 0;
    int directChecks = 0;
    // Each receive first waits this long on the runtime's clock.
    platform::Duration receiveDelay{};

    void add(Bytes chunk) { incoming.push_back(std::move(chunk)); }
    void add(std::string_view text) { incoming.emplace_back(text.begin(), text.end()); }
    // Every chunk split into single bytes.
    void splitIntoBytes() {
        std::deque<Bytes> split;
        for (const auto& chunk : incoming) {
            for (const auto byte : chunk) split.push_back(Bytes{byte});
        }
        incoming = std::move(split);
    }
    Bytes sentBytes() const {
        Bytes all;
        for (const auto& block : sent) all.insert(all.end(), block.begin(), block.end());
        return all;
    }

    asio::awaitable<std::optional<Bytes>> receive() override {
        ++receives;
        if (receiveDelay > platform::Duration::zero()) co_await platform::delay(receiveDelay);
        if (incoming.empty()) co_return std::nullopt;
        Bytes chunk = std::move(incoming.front());
        incoming.pop_front();
        co_return chunk;
    }
    asio::awaitable<void> send(Bytes bytes) override {
        sent.push_back(std::move(bytes));
        co_return;
    }
    std::optional<std::string> remoteHost() const override { return host; }
    asio::awaitable<bool> isDirectConnection() override {
        ++directChecks;
        co_return direct;
    }
};

// Runs a coroutine on a queue of the virtual runtime, advancing virtual time while it waits,
// and returns its result or rethrows its exception.
// With realLimit set, it waits for real I/O (loopback peers) instead, up to that long.
template <class T>
T run(platform::Runtime& runtime, asio::awaitable<T> work, std::chrono::milliseconds realLimit = {}) {
    auto queue = runtime.makeQueue("rfb.test");
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(platform::QueueExecutor(queue), std::move(work), [&](std::exception_ptr thrown, T value) {
        error = thrown;
        if (!thrown) result = std::move(value);
        done = true;
    });
    if (realLimit > std::chrono::milliseconds::zero()) {
        runtime.runUntil([&] { return done; }, realLimit);
    }
    for (int step = 0; !done && step < 100'000; ++step) {
        runtime.runUntilIdle();
        if (!done) runtime.advance(std::chrono::milliseconds(1));
    }
    if (!done) throw std::logic_error("coroutine did not finish");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void run(platform::Runtime& runtime, asio::awaitable<void> work, std::chrono::milliseconds realLimit = {}) {
    auto wrapped = [](asio::awaitable<void> inner) -> asio::awaitable<int> {
        co_await std::move(inner);
        co_return 0;
    };
    auto awaitable = wrapped(std::move(work));
    run(runtime, std::move(awaitable), realLimit);
}

// The error of type E that the coroutine throws; fails the test when it throws none.
template <class E, class T>
std::optional<E> thrownBy(platform::Runtime& runtime, asio::awaitable<T> work) {
    try {
        run(runtime, std::move(work));
    } catch (const E& error) {
        return error;
    }
    ADD_FAILURE() << "nothing was thrown";
    return std::nullopt;
}

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (const int value : values) out.push_back(std::uint8_t(value));
    return out;
}

inline Bytes u16(int value) { return bytes({value >> 8 & 0xFF, value & 0xFF}); }
inline Bytes u32(std::uint32_t value) {
    return bytes({int(value >> 24 & 0xFF), int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF)});
}
inline Bytes text(std::string_view value) { return Bytes(value.begin(), value.end()); }
// count bytes: start, start + step, ... (mod 256).
inline Bytes pattern(std::size_t count, int step, int start) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = std::uint8_t(int(i) * step + start);
    return out;
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace rfbtest
