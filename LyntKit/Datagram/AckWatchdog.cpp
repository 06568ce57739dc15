#include "LyntKit/Datagram/AckWatchdog.h"

#include <algorithm>

namespace lynt {

std::int64_t AckWatchdog::inFlight() const {
    // Unsigned subtraction is the modulo-2^32 difference.
    return std::int64_t(std::uint32_t(lastSent - std::max(lastAcked, forgottenThrough)));
}

double AckWatchdog::waited(double now) const {
    if (!waitingSince) return 0;
    return std::max(0.0, now - *waitingSince);
}

void AckWatchdog::sent(std::uint32_t number, double now) {
    lastSent = number;
    if (!waitingSince) {
        waitingSince = now;
        nudged = false;
    }
}

void AckWatchdog::acknowledged(std::uint32_t number, double now) {
    if (!(lastAcked < number && number <= lastSent)) return;
    lastAcked = number;
    if (number == lastSent)
        waitingSince.reset();
    else
        waitingSince = now;
    nudged = false;
}

void AckWatchdog::reset() {
    lastAcked = lastSent;
    forgottenThrough = lastSent;
    waitingSince.reset();
    nudged = false;
}

AckWatchdog::Verdict AckWatchdog::check(double now, double nudgeAfter, double giveUpAfter) {
    const double w = waited(now);
    if (w > giveUpAfter) return Verdict::giveUp;
    if (w > nudgeAfter && !nudged) {
        nudged = true;
        return Verdict::nudge;
    }
    return Verdict::fine;
}

} // namespace lynt
