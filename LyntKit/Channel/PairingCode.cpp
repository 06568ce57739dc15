#include "LyntKit/Channel/PairingCode.h"

#include "Platform/Crypto/SecureRandom.h"

#include <algorithm>
#include <array>

namespace lynt {
namespace {

constexpr std::uint64_t kCodes = 1'000'000;
__extension__ typedef unsigned __int128 U128;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::uint64_t PairingCode::uniformBelow(std::uint64_t bound, const std::function<std::uint64_t()>& random64) {
    // (2^64 - bound) mod bound, which equals 2^64 mod bound.
    const std::uint64_t threshold = (0 - bound) % bound;
    for (;;) {
        const U128 product = static_cast<U128>(random64()) * bound;
        if (static_cast<std::uint64_t>(product) >= threshold) return static_cast<std::uint64_t>(product >> 64);
    }
}

std::string PairingCode::random(const std::function<std::uint64_t()>& random64) {
    std::uint64_t n = uniformBelow(kCodes, random64);
    std::string code(length, '0');
    for (std::size_t i = length; i-- > 0; n /= 10) code[i] = char('0' + n % 10);
    return code;
}

std::string PairingCode::random() {
    return random([] {
        std::array<std::uint8_t, 8> bytes{};
        platform::fillSecureRandom(bytes);
        std::uint64_t x = 0;
        for (const auto b : bytes) x = (x << 8) | b;
        return x;
    });
}

bool PairingCode::isValid(std::string_view text) {
    return text.size() == length && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

std::optional<std::string> PairingCode::normalized(std::string_view text) {
    std::string digits;
    // Bytes of multi-byte UTF-8 characters are never ASCII digits, so full-width digits drop out.
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits), isAsciiDigit);
    if (!isValid(digits)) return std::nullopt;
    return digits;
}

std::string PairingCode::formatted(std::string_view text) {
    if (!isValid(text)) return std::string(text);
    return std::string(text.substr(0, 3)) + " " + std::string(text.substr(3));
}

} // namespace lynt
