#include "Host/Net/SendBacklog.h"

#include "LyntKit/Log/LyntLog.h"

#include <chrono>

namespace host {

SendBacklog::SendBacklog(std::weak_ptr<lynt::SecureChannel> channel, const platform::Clock& clock,
                         platform::Duration stallLimit)
    : channel_(std::move(channel)), clock_(clock), stallLimit_(stallLimit) {}

std::size_t SendBacklog::pendingBytes() {
    auto channel = channel_.lock();
    if (!channel) return 0;
    const std::size_t pending = channel->pendingSendBytes();
    if (pending <= maxPendingBytes) {
        overSince_.store(notOver, std::memory_order_relaxed);
        return pending;
    }
    const std::int64_t now = clock_.now().time_since_epoch().count();
    std::int64_t since = notOver;
    if (overSince_.compare_exchange_strong(since, now, std::memory_order_relaxed)) return pending;
    if (platform::Duration(now - since) > stallLimit_ && !closed_.exchange(true)) {
        lynt::LyntLog::info("host: the device has read nothing for " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stallLimit_).count()) +
                            " s with " + std::to_string(pending) + " bytes waiting; closing");
        channel->close();
    }
    return pending;
}

} // namespace host
