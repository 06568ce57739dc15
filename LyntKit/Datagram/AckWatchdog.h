#pragma once

#include <cstdint>
#include <optional>

namespace lynt {

// Bookkeeping of sent and acknowledged video frames, and of how long an acknowledgement has
// been awaited. Frame numbers are 32-bit and wrap: counts are taken modulo 2^32. Times are
// seconds of system uptime. A plain value; its owner serialises access.
struct AckWatchdog {
    enum class Verdict { fine, nudge, giveUp };

    std::uint32_t lastSent = 0;
    std::uint32_t lastAcked = 0;
    std::optional<double> waitingSince;
    bool nudged = false;
    // Frames up to this number no longer count as in flight.
    std::uint32_t forgottenThrough = 0;

    // Frames sent and neither acknowledged nor forgotten.
    std::int64_t inFlight() const;
    double waited(double now) const;
    bool isStalled(double afterSeconds, double now) const { return waited(now) > afterSeconds; }

    void sent(std::uint32_t number, double now);
    // Ignored unless the number lies after the last acknowledged frame and at most the last sent.
    void acknowledged(std::uint32_t number, double now);
    void forgetInFlight() { forgottenThrough = lastSent; }
    void reset();
    // One nudge per wait, then give up once the wait is longer than `giveUpAfter`.
    Verdict check(double now, double nudgeAfter, double giveUpAfter);
};

} // namespace lynt
