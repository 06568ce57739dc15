/*
 * Collects transport chunks of any size in one buffer and hands out exact lengths from it. bytes()
 * and u32() go through fill(), which receives until enough is there, and consume(), which advances
 * offset. Bytes beyond a request stay for the next one. fill() may move or reallocate the buffer,
 * so pointers from unread() must be fetched again after it.
 */
#include "LyntKit/VNC/RFBReader.h"

#include "LyntKit/VNC/RFBCancelled.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBLimits.h"

#include <algorithm>

namespace lynt {
namespace {

class SteadyClock final : public platform::Clock {
public:
    platform::TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

const platform::Clock& steadyClock() {
    // Static, because readers keep a reference to it.
    static const SteadyClock clock;
    return clock;
}

} // namespace

RFBReader::RFBReader(std::shared_ptr<RFBTransport> transport) : RFBReader(std::move(transport), steadyClock()) {}

RFBReader::RFBReader(std::shared_ptr<RFBTransport> transport, const platform::Clock& clock)
    : transport_(std::move(transport)), clock_(clock) {}

void RFBReader::checkCancelled() const {
    if (isCancelled()) throw RFBCancelled();
}

asio::awaitable<Bytes> RFBReader::bytes(std::int64_t count) {
    if (count <= 0) co_return Bytes{};
    if (std::uint64_t(count) > RFBLimits::maxRead) throw RFBError::tooLarge("read");
    const auto size = std::size_t(count);
    co_await fill(size);
    // Taken only after fill(), which can invalidate iterators.
    const auto from = buffer.begin() + std::ptrdiff_t(offset);
    Bytes result(from, from + std::ptrdiff_t(size));
    consume(size);
    co_return result;
}

asio::awaitable<std::uint32_t> RFBReader::u32() {
    const Bytes field = co_await bytes(4);
    co_return std::uint32_t(field[0]) << 24 | std::uint32_t(field[1]) << 16 | std::uint32_t(field[2]) << 8 |
        std::uint32_t(field[3]);
}

asio::awaitable<void> RFBReader::fill(std::size_t count) {
    while (available() < count) {
        checkCancelled();
        // Announces just the missing part: 12 wanted with 5 on hand expects 7.
        transport_->expect(count - available());
        const auto start = clock_.now();
        std::optional<Bytes> chunk = co_await transport_->receive();
        waited += clock_.now() - start;
        if (!chunk) throw RFBError::connectionClosed();
        // Compacting only once the used prefix is at least half the buffer moves each byte about once.
        if (offset > 0 && offset >= buffer.size() / 2) {
            buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(offset));
            offset = 0;
        }
        // Checked before the insert, so an oversized chunk is never added.
        if (available() + chunk->size() > RFBLimits::maxBuffered) throw RFBError::tooLarge("receive buffer");
        buffer.insert(buffer.end(), chunk->begin(), chunk->end());
    }
}

} // namespace lynt
