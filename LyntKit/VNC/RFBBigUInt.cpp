/*
 * Does the modular exponentiation of a Diffie-Hellman exchange on vectors of 64-bit words. Bytes
 * come in through fromBigEndian, modPow computes, and bigEndianBytes writes the result at a fixed
 * length. Inside modPow, numbers are held multiplied by R = 2^(64n), n being the words of the
 * modulus, so that each reduction is a word shift instead of a division. The Montgomery helper
 * owns the scratch words that its multiplications share, so one instance serves one calculation at
 * a time.
 */
#include "LyntKit/VNC/RFBBigUInt.h"

#include "Platform/Crypto/SecureMemory.h"

#include <algorithm>

namespace lynt {
namespace {

// Wide enough for a word product plus two more words: (2^64 - 1)^2 + 2(2^64 - 1) is exactly 2^128
// - 1, so the sums in multiply cannot overflow.
__extension__ using Wide = unsigned __int128;

// Gives each value a single form, which the default equality and isZero depend on.
void normalise(std::vector<std::uint64_t>& limbs) {
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
}

// The five word buffers of one modPow, allocated once and worked in place.
struct Montgomery {
    // A reference, so the modulus must outlive this object. It must be odd and have at least one
    // word, as modPow checks before building one.
    const std::vector<std::uint64_t>& modulus;
    std::size_t n;
    std::uint64_t inverse; // -modulus^-1 mod 2^64
    std::vector<std::uint64_t> scratch;

    explicit Montgomery(const std::vector<std::uint64_t>& modulus)
        : modulus(modulus), n(modulus.size()), inverse(negatedInverse(modulus[0])), scratch(n + 2) {}

    ~Montgomery() { platform::secureWipe(scratch.data(), scratch.size() * sizeof(std::uint64_t)); }

    static std::uint64_t negatedInverse(std::uint64_t a) {
        // Newton's iteration: each step doubles the number of correct low bits, so five steps go
        // from 2 through 4, 8, 16 and 32 to 64. An even number has no inverse here.
        std::uint64_t y = 2 - a; // right in the low 2 bits for odd a
        for (int step = 0; step < 5; ++step) y *= 2 - a * y;
        return 0 - y;
    }

    // out = x * y * R^-1 mod m; x, y and out have n words; out may alias x or y.
    void multiply(const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y,
                  std::vector<std::uint64_t>& out) {
        // The last product is still in the scratch words and would be added to this one.
        std::fill(scratch.begin(), scratch.end(), 0);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const Wide sum = Wide(x[i]) * y[j] + scratch[j] + carry;
                scratch[j] = std::uint64_t(sum);
                carry = std::uint64_t(sum >> 64);
            }
            Wide top = Wide(scratch[n]) + carry;
            scratch[n] = std::uint64_t(top);
            scratch[n + 1] += std::uint64_t(top >> 64);

            // Picks the multiple of the modulus that clears the lowest word. With decimal digits
            // for words, modulus 7 and inverse 7, a lowest digit of 4 gives q = 8, and 4 + 8 * 7 =
            // 60 ends in zero.
            const std::uint64_t q = scratch[0] * inverse;
            carry = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const Wide sum = Wide(q) * modulus[j] + scratch[j] + carry;
                scratch[j] = std::uint64_t(sum);
                carry = std::uint64_t(sum >> 64);
            }
            top = Wide(scratch[n]) + carry;
            scratch[n] = std::uint64_t(top);
            scratch[n + 1] += std::uint64_t(top >> 64);
            // scratch[0] is zero now: shift down one word.
            std::copy(scratch.begin() + 1, scratch.end(), scratch.begin());
            scratch[n + 1] = 0;
        }
        // With one factor below the modulus the result is below twice the modulus, so a single
        // subtraction is enough. Word n can be 1 here, in which case the value is too large
        // whatever the lower words say.
        if (scratch[n] != 0 || RFBBigUInt::compare(scratch, modulus, n) >= 0) subtractModulus(scratch);
        // The output is written only after the last read of x and y, which is what lets it alias
        // them.
        std::copy(scratch.begin(), scratch.begin() + std::ptrdiff_t(n), out.begin());
    }

    // Works on the low n words only. A final borrow is dropped, as it cancels the carry that stood
    // above them.
    void subtractModulus(std::vector<std::uint64_t>& value) const {
        std::uint64_t borrow = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const Wide difference = Wide(value[j]) - modulus[j] - borrow;
            value[j] = std::uint64_t(difference);
            // A negative difference wraps around in 128 bits and leaves the upper half nonzero,
            // which marks the borrow.
            borrow = std::uint64_t(difference >> 64) != 0 ? 1 : 0;
        }
    }

    // One doubling of an n-word value below the modulus, reduced again.
    void doubleReduced(std::vector<std::uint64_t>& value) const {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint64_t next = value[j] >> 63;
            value[j] = value[j] << 1 | carry;
            carry = next;
        }
        // A carry means the doubled value no longer fits n words and so exceeds the modulus, even
        // if the words left look smaller.
        if (carry != 0 || RFBBigUInt::compare(value, modulus, n) >= 0) subtractModulus(value);
    }
};

} // namespace

RFBBigUInt::RFBBigUInt(std::vector<std::uint64_t> limbs) : limbs_(std::move(limbs)) {
    normalise(limbs_);
}

RFBBigUInt RFBBigUInt::fromBigEndian(BytesView bytes) {
    std::vector<std::uint64_t> limbs((bytes.size() + 7) / 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t fromEnd = bytes.size() - 1 - i;
        // The distance from the end picks the word and the shift: in 01 02 03 the first byte is 2
        // from the end, moves up 16 bits, and the result is 0x010203.
        limbs[fromEnd / 8] |= std::uint64_t(bytes[i]) << (8 * (fromEnd % 8));
    }
    return RFBBigUInt(std::move(limbs));
}

std::optional<Bytes> RFBBigUInt::bigEndianBytes(std::size_t count) const {
    Bytes out(count, 0);
    for (std::size_t word = 0; word < limbs_.size(); ++word) {
        for (std::size_t byte = 0; byte < 8; ++byte) {
            const auto value = std::uint8_t(limbs_[word] >> (8 * byte));
            const std::size_t fromEnd = word * 8 + byte;
            // Bytes past the requested length are accepted only when zero. The value 0x0102 fits 4
            // bytes as 00 00 01 02, but not 1 byte.
            if (fromEnd < count) {
                out[count - 1 - fromEnd] = value;
            } else if (value != 0) {
                platform::secureWipe(out);
                return std::nullopt;
            }
        }
    }
    return out;
}

void RFBBigUInt::wipe() {
    // Overwriting comes first, because clear() alone leaves the old words in memory.
    platform::secureWipe(limbs_.data(), limbs_.size() * sizeof(std::uint64_t));
    limbs_.clear();
}

int RFBBigUInt::compare(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b,
                        std::size_t count) {
    // The highest differing word decides. Words at or above count are ignored: {5} and {5, 1} are
    // equal for count 1, but the first is smaller for count 2.
    for (std::size_t i = count; i-- > 0;) {
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

RFBBigUInt RFBBigUInt::modPow(const RFBBigUInt& base, const RFBBigUInt& exponent, const RFBBigUInt& modulus) {
    const auto& m = modulus.limbs_;
    if (m.empty() || (m[0] & 1) == 0 || (m.size() == 1 && m[0] == 1)) {
        throw ModPowError(ModPowError::Code::evenOrTinyModulus);
    }
    if (base.limbs_.size() > m.size()) throw ModPowError(ModPowError::Code::baseTooLong);

    Montgomery mont(m);
    const std::size_t n = mont.n;
    // R mod m after 64n doublings of 1, R^2 mod m after 128n.
    std::vector<std::uint64_t> rSquared(n, 0);
    rSquared[0] = 1;
    std::vector<std::uint64_t> accumulator;
    for (std::size_t step = 0; step < 128 * n; ++step) {
        mont.doubleReduced(rSquared);
        // This is 1 in Montgomery form, the starting product. A zero exponent leaves it untouched
        // and the result is 1.
        if (step + 1 == 64 * n) accumulator = rSquared;
    }
    std::vector<std::uint64_t> montBase(base.limbs_);
    montBase.resize(n, 0);
    // Multiplying by R^2 and dividing by R brings the base into Montgomery form. It also reduces a
    // base that has n words but is not below the modulus.
    mont.multiply(montBase, rSquared, montBase);

    bool started = false;
    for (std::size_t word = exponent.limbs_.size(); word-- > 0;) {
        for (int bit = 63; bit >= 0; --bit) {
            const bool set = (exponent.limbs_[word] >> bit & 1) != 0;
            // Leading zero bits are skipped and the first set bit just loads the base. After that
            // each bit squares and a set bit also multiplies: exponent 5, binary 101, goes through
            // b, b^2, b^4 and b^5.
            if (!started) {
                if (!set) continue;
                started = true;
                mont.multiply(accumulator, montBase, accumulator);
                continue;
            }
            mont.multiply(accumulator, accumulator, accumulator);
            if (set) mont.multiply(accumulator, montBase, accumulator);
        }
    }
    std::vector<std::uint64_t> one(n, 0);
    one[0] = 1;
    // Multiplying by plain 1 divides out the remaining factor R.
    mont.multiply(accumulator, one, accumulator);
    platform::secureWipe(montBase.data(), montBase.size() * sizeof(std::uint64_t));
    return RFBBigUInt(std::move(accumulator));
}

} // namespace lynt
