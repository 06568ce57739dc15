#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lynt {

// The one-time six-digit pairing code: drawn, checked, cleaned and formatted. A code is a
// secret while it is open: it never goes into a log line.
class PairingCode {
public:
    PairingCode() = delete;

    static constexpr std::size_t length = 6;

    // A new code from the secure random generator, uniformly drawn; leading zeros kept.
    static std::string random();
    // The same from a given source of 64-bit values.
    static std::string random(const std::function<std::uint64_t()>& random64);

    // A number uniformly below `bound` (above zero) without modulo bias: the high half of
    // x * bound, drawing again while the low half falls below 2^64 mod bound.
    static std::uint64_t uniformBelow(std::uint64_t bound, const std::function<std::uint64_t()>& random64);

    // Exactly six ASCII digits.
    static bool isValid(std::string_view text);
    // The ASCII digits of typed or pasted text, when they make a valid code.
    static std::optional<std::string> normalized(std::string_view text);
    // "123 456" for a valid code; any other text unchanged.
    static std::string formatted(std::string_view text);
};

} // namespace lynt
