/*
 * Keeps one bit per sequence number in a ring of 1024 bits, so a number and the one 1024 above it
 * share a bit, which must be cleared as the highest number moves past.
 */
#include "LyntKit/Crypto/ReplayWindow.h"

namespace lynt {

bool ReplayWindow::accept(std::uint64_t sequence) {
    if (!started_) {
        started_ = true;
        highest_ = sequence;
        word(sequence) |= bit(sequence);
        return true;
    }
    if (sequence > highest_) {
        // The loop stops on inequality, so it also ends when sequence is the largest 64-bit value
        // and sequence + 1 wraps to 0.
        if (sequence - highest_ < size) {
            // Each slot passed over may still hold the number 1024 below it.
            for (std::uint64_t s = highest_ + 1; s != sequence + 1; ++s) {
                word(s) &= ~bit(s);
            }
        } else {
            bits_.fill(0);
        }
        highest_ = sequence;
        word(sequence) |= bit(sequence);
        return true;
    }
    // With highest_ at 2000, 977 is still judged by its bit and 976 is refused.
    if (highest_ - sequence >= size) {
        return false;
    }
    if (word(sequence) & bit(sequence)) {
        return false;
    }
    word(sequence) |= bit(sequence);
    return true;
}

} // namespace lynt
