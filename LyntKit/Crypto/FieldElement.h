#pragma once

#include "Platform/Foundation/Bytes.h"

#include <array>
#include <cstdint>

namespace lynt {

// An element of the field of p = 2^255 - 19 in four 64-bit limbs, least significant first.
// Every operation returns a fully reduced value (below p), and every step that depends on a value
// is a mask select, never a branch: a mask is a word of all ones for true, all zeros for false.
class FieldElement {
public:
    using Limbs = std::array<std::uint64_t, 4>;

    static const FieldElement zero;
    static const FieldElement one;
    static constexpr Limbs p = {0xFFFFFFFFFFFFFFEDull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull};
    static constexpr Limbs pMinus2 = {0xFFFFFFFFFFFFFFEBull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull};
    static constexpr Limbs pMinus1Over2 = {0xFFFFFFFFFFFFFFF6ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull,
                                           0x3FFFFFFFFFFFFFFFull};

    constexpr FieldElement() = default; // zero
    // Any four limbs; the value is reduced modulo p.
    static FieldElement fromLimbs(const Limbs& limbs);
    // Exactly 32 bytes, little-endian; bit 255 is ignored. Throws std::invalid_argument on another length.
    static FieldElement fromLittleEndian(BytesView bytes);

    std::array<std::uint8_t, 32> littleEndianBytes() const;
    const Limbs& limbs() const { return limbs_; }

    FieldElement operator+(const FieldElement& b) const;
    FieldElement operator-(const FieldElement& b) const;
    FieldElement operator*(const FieldElement& b) const;
    // The element raised to an exponent of four limbs; both products are computed for every bit.
    FieldElement power(const Limbs& exponent) const;
    // The inverse by Fermat's little theorem; the inverse of zero is zero.
    FieldElement inverse() const;
    // All ones when the element is a square (zero included), else zero.
    std::uint64_t isSquareMask() const;
    std::uint64_t equalMask(const FieldElement& b) const;
    // x where mask is all ones, y where it is zero.
    static FieldElement select(const FieldElement& x, const FieldElement& y, std::uint64_t mask);

    friend bool operator==(const FieldElement& a, const FieldElement& b) { return a.equalMask(b) != 0; }

private:
    constexpr explicit FieldElement(const Limbs& limbs) : limbs_(limbs) {}

    static Limbs addRaw(const Limbs& a, const Limbs& b);
    static Limbs subRaw(const Limbs& a, const Limbs& b);
    static std::uint64_t geqMask(const Limbs& a, const Limbs& b);
    static Limbs selectRaw(const Limbs& x, const Limbs& y, std::uint64_t mask);
    static Limbs reduceOnce(const Limbs& a);
    static Limbs reduceWide(const std::array<std::uint64_t, 8>& wide);

    Limbs limbs_{};
};

inline const FieldElement FieldElement::zero{};
inline const FieldElement FieldElement::one{Limbs{1, 0, 0, 0}};

} // namespace lynt
