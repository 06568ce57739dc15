#pragma once

// What waits to be sent to one device, under one bound for everything the host sends it: past
// the bound the picture is held back (the frame pacer) and answers (pongs, icons, lists, notices)
// are dropped. A device that stays past it for longer than the stall limit reads nothing at all,
// and its channel is closed: the bytes already queued for it are all it may cost.

#include "Host/Net/FramePacer.h"
#include "LyntKit/Channel/SecureChannel.h"
#include "Platform/Runtime/Clock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace host {

class SendBacklog {
public:
    static constexpr std::size_t maxPendingBytes = FramePacer::maxPendingSendBytes;

    SendBacklog(std::weak_ptr<lynt::SecureChannel> channel, const platform::Clock& clock, platform::Duration stallLimit);

    // Any thread. The bytes waiting; when they are past the bound, notes since when, and closes
    // the channel once that is longer ago than the stall limit.
    std::size_t pendingBytes();
    bool isOver() { return pendingBytes() > maxPendingBytes; }

private:
    const std::weak_ptr<lynt::SecureChannel> channel_;
    const platform::Clock& clock_;
    const platform::Duration stallLimit_;
    std::atomic<std::int64_t> overSince_{notOver}; // the clock's ticks
    std::atomic<bool> closed_{false};
    static constexpr std::int64_t notOver = INT64_MIN;
};

} // namespace host
