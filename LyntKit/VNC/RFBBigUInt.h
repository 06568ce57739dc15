#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace lynt {

// An unsigned integer of any size, just enough for a Diffie-Hellman exchange: limbs are 64-bit
// words, least significant first, with no zero word on top (zero has none).
class RFBBigUInt {
public:
    class ModPowError : public std::exception {
    public:
        enum class Code { evenOrTinyModulus, baseTooLong };
        explicit ModPowError(Code code) : code_(code) {}
        Code code() const { return code_; }
        const char* what() const noexcept override {
            return code_ == Code::evenOrTinyModulus ? "even or tiny modulus" : "base longer than the modulus";
        }
        friend bool operator==(const ModPowError& a, const ModPowError& b) { return a.code_ == b.code_; }

    private:
        Code code_;
    };

    RFBBigUInt() = default;
    explicit RFBBigUInt(std::vector<std::uint64_t> limbs);
    static RFBBigUInt fromBigEndian(BytesView bytes);

    // Exactly `count` bytes, most significant first, zero-filled on the left; none when the
    // value does not fit.
    std::optional<Bytes> bigEndianBytes(std::size_t count) const;

    // base^exponent mod modulus in Montgomery arithmetic. Throws ModPowError for an even modulus
    // or one below 2, or a base with more words than the modulus. The time taken depends on the
    // exponent's bits: use it only with exponents that are used once.
    static RFBBigUInt modPow(const RFBBigUInt& base, const RFBBigUInt& exponent, const RFBBigUInt& modulus);

    const std::vector<std::uint64_t>& limbs() const { return limbs_; }
    bool isZero() const { return limbs_.empty(); }
    // Overwrites the words with zeros and leaves the value zero (for key material).
    void wipe();

    // Word-by-word comparison of a and b from index count - 1 down, missing words read as zero:
    // -1, 0 or 1.
    static int compare(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b, std::size_t count);
    friend bool operator==(const RFBBigUInt&, const RFBBigUInt&) = default;

private:
    std::vector<std::uint64_t> limbs_;
};

} // namespace lynt
