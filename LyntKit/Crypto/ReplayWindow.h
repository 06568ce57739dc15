#pragma once

#include <array>
#include <cstdint>

namespace lynt {

// Refuses replayed datagram sequence numbers: each number among the 1024 up to the highest one
// accepted is accepted at most once, in any order; anything older is refused.
class ReplayWindow {
public:
    static constexpr std::uint64_t size = 1024;

    // True when the number is new and inside the window, and records it; false otherwise.
    bool accept(std::uint64_t sequence);

    std::uint64_t highest() const { return highest_; }
    bool started() const { return started_; }

private:
    static constexpr std::uint64_t wordCount = size / 64;

    std::uint64_t& word(std::uint64_t sequence) { return bits_[(sequence / 64) % wordCount]; }
    static std::uint64_t bit(std::uint64_t sequence) { return std::uint64_t{1} << (sequence % 64); }

    std::uint64_t highest_ = 0;
    std::array<std::uint64_t, wordCount> bits_{};
    bool started_ = false;
};

} // namespace lynt
