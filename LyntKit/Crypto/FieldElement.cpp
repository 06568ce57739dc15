#include "LyntKit/Crypto/FieldElement.h"

#include <stdexcept>

namespace lynt {
namespace {

// GCC and clang both have a 128-bit integer; it is the plain way to get a 64 x 64 bit product.
// The four-limb loops are unrolled: the carries then stay in registers.
__extension__ using Wide = unsigned __int128;

// a - b modulo 2^256 into out; returns the final borrow (1 when a < b).
std::uint64_t subtract(const FieldElement::Limbs& a, const FieldElement::Limbs& b, FieldElement::Limbs& out) {
    std::uint64_t borrow = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const Wide difference = Wide(a[i]) - b[i] - borrow;
        out[i] = static_cast<std::uint64_t>(difference);
        borrow = static_cast<std::uint64_t>(difference >> 64) & 1;
    }
    return borrow;
}

} // namespace

FieldElement::Limbs FieldElement::addRaw(const Limbs& a, const Limbs& b) {
    Limbs r{};
    std::uint64_t carry = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const Wide sum = Wide(a[i]) + b[i] + carry;
        r[i] = static_cast<std::uint64_t>(sum);
        carry = static_cast<std::uint64_t>(sum >> 64);
    }
    return r;
}

FieldElement::Limbs FieldElement::subRaw(const Limbs& a, const Limbs& b) {
    Limbs r{};
    subtract(a, b, r);
    return r;
}

std::uint64_t FieldElement::geqMask(const Limbs& a, const Limbs& b) {
    Limbs ignored{};
    return subtract(a, b, ignored) - 1; // no borrow: a >= b, all ones
}

FieldElement::Limbs FieldElement::selectRaw(const Limbs& x, const Limbs& y, std::uint64_t mask) {
    Limbs r{};
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        r[i] = (mask & x[i]) | (~mask & y[i]);
    }
    return r;
}

// The select of subRaw(a, p) and a under geqMask(a, p), with the borrow of one subtraction
// giving the mask.
FieldElement::Limbs FieldElement::reduceOnce(const Limbs& a) {
    Limbs difference{};
    const std::uint64_t borrow = subtract(a, p, difference);
    return selectRaw(difference, a, borrow - 1);
}

FieldElement::Limbs FieldElement::reduceWide(const std::array<std::uint64_t, 8>& wide) {
    // 2^256 = 38 (mod p): fold the upper half onto the lower one.
    Limbs r{};
    std::uint64_t carry = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const Wide t = Wide(wide[i + 4]) * 38 + wide[i] + carry;
        r[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    Wide t = Wide(r[0]) + Wide(carry) * 38;
    r[0] = static_cast<std::uint64_t>(t);
    #pragma GCC unroll 4
    for (int i = 1; i < 4; ++i) {
        t = Wide(r[i]) + static_cast<std::uint64_t>(t >> 64);
        r[i] = static_cast<std::uint64_t>(t);
    }
    // A second overflow leaves a small value, so adding 38 more cannot overflow again.
    r[0] += static_cast<std::uint64_t>(t >> 64) * 38;
    return reduceOnce(reduceOnce(r));
}

FieldElement FieldElement::fromLimbs(const Limbs& limbs) { return FieldElement(reduceOnce(reduceOnce(limbs))); }

FieldElement FieldElement::fromLittleEndian(BytesView bytes) {
    if (bytes.size() != 32) {
        throw std::invalid_argument("a field element takes exactly 32 bytes");
    }
    Limbs limbs{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 7; j >= 0; --j) {
            limbs[i] = limbs[i] << 8 | bytes[8 * i + j];
        }
    }
    limbs[3] &= 0x7FFFFFFFFFFFFFFFull;
    return fromLimbs(limbs);
}

std::array<std::uint8_t, 32> FieldElement::littleEndianBytes() const {
    std::array<std::uint8_t, 32> bytes{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) {
            bytes[8 * i + j] = static_cast<std::uint8_t>(limbs_[i] >> (8 * j));
        }
    }
    return bytes;
}

FieldElement FieldElement::operator+(const FieldElement& b) const {
    return FieldElement(reduceOnce(reduceOnce(addRaw(limbs_, b.limbs_))));
}

FieldElement FieldElement::operator-(const FieldElement& b) const {
    const Limbs direct = subRaw(limbs_, b.limbs_);
    const Limbs wrapped = reduceOnce(reduceOnce(subRaw(addRaw(limbs_, p), b.limbs_)));
    return FieldElement(selectRaw(direct, wrapped, geqMask(limbs_, b.limbs_)));
}

FieldElement FieldElement::operator*(const FieldElement& b) const {
    std::array<std::uint64_t, 8> wide{};
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        std::uint64_t carry = 0;
        #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const Wide t = Wide(limbs_[i]) * b.limbs_[j] + wide[i + j] + carry;
            wide[i + j] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        wide[i + 4] = carry;
    }
    return FieldElement(reduceWide(wide));
}

FieldElement FieldElement::power(const Limbs& exponent) const {
    FieldElement result = one;
    FieldElement base = *this;
    for (int limb = 0; limb < 4; ++limb) {
        for (int bit = 0; bit < 64; ++bit) {
            const FieldElement product = result * base;
            const std::uint64_t mask = 0 - ((exponent[limb] >> bit) & 1);
            result = select(product, result, mask);
            base = base * base;
        }
    }
    return result;
}

FieldElement FieldElement::inverse() const { return power(pMinus2); }

std::uint64_t FieldElement::isSquareMask() const {
    const FieldElement q = power(pMinus1Over2);
    return q.equalMask(one) | q.equalMask(zero);
}

std::uint64_t FieldElement::equalMask(const FieldElement& b) const {
    std::uint64_t difference = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        difference |= limbs_[i] ^ b.limbs_[i];
    }
    // (d | -d) has its top bit set exactly when d is not zero.
    return ((difference | (0 - difference)) >> 63) - 1;
}

FieldElement FieldElement::select(const FieldElement& x, const FieldElement& y, std::uint64_t mask) {
    return FieldElement(selectRaw(x.limbs_, y.limbs_, mask));
}

} // namespace lynt
