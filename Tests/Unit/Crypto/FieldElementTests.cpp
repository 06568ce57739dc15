/*
 * Tests arithmetic modulo p = 2^255 - 19 and the Elligator 2 map built on it. Elements are made
 * from four 64-bit limbs, lowest first, or from 32 little-endian bytes, while the vectors are
 * big-endian hex, so the helpers reverse bytes on the way in and out. The cases concentrate on
 * values around 0, p and 2^256, where a missed carry, borrow or final reduction would show.
 */
#include "LyntKit/Crypto/Elligator2.h"
#include "LyntKit/Crypto/FieldElement.h"
#include "Tests/Support/Hex.h"

#include <gtest/gtest.h>

#include <algorithm>

using lynt::Elligator2;
using lynt::FieldElement;
using platform::Bytes;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Test vectors are written big-endian.
FieldElement fromBigEndianHex(const char* hex) {
    // fromLittleEndian wants the lowest byte first, so the hex is reversed after decoding.
    Bytes bytes = fromHex(hex);
    std::reverse(bytes.begin(), bytes.end());
    return FieldElement::fromLittleEndian(bytes);
}

std::string bigEndianHex(const FieldElement& e) {
    auto bytes = e.littleEndianBytes();
    std::reverse(bytes.begin(), bytes.end());
    return toHex(bytes);
}

// The value goes into the lowest limb, so any 64-bit number is already below p.
FieldElement small(std::uint64_t v) { return FieldElement::fromLimbs({v, 0, 0, 0}); }

// Subtracting 1 from 0 has to borrow and wrap to p - 1, the largest reduced value.
const FieldElement pMinus1 = FieldElement::zero - FieldElement::one;

} // namespace

TEST(FieldElement, ParsingAndReduction) {
    // Dropping bit 255 leaves 2^255 - 1, which is p + 18 and so reduces to 18.
    EXPECT_EQ(FieldElement::fromLittleEndian(Bytes(32, 0xFF)).limbs(), (FieldElement::Limbs{18, 0, 0, 0}));
    // p itself and p + 1 reduce to 0 and 1; the largest value below 2^256 reduces twice.
    EXPECT_EQ(FieldElement::fromLimbs(FieldElement::p), FieldElement::zero);
    // The lowest limb of p ends in ED, so EE with the same upper limbs is p + 1.
    EXPECT_EQ(FieldElement::fromLimbs({0xFFFFFFFFFFFFFFEEull, ~0ull, ~0ull, 0x7FFFFFFFFFFFFFFFull}), FieldElement::one);
    // Limbs keep bit 255, unlike the byte parser: 2^256 - 1 = 2p + 37, so one subtraction of p
    // would not be enough.
    EXPECT_EQ(FieldElement::fromLimbs({~0ull, ~0ull, ~0ull, ~0ull}).limbs(), (FieldElement::Limbs{37, 0, 0, 0}));
    EXPECT_EQ(pMinus1.limbs(), (FieldElement::Limbs{0xFFFFFFFFFFFFFFECull, ~0ull, ~0ull, 0x7FFFFFFFFFFFFFFFull}));
    Bytes le(32, 0);
    le[0] = 0x01;
    le[31] = 0x80; // bit 255 is dropped
    EXPECT_EQ(FieldElement::fromLittleEndian(le), FieldElement::one);
    EXPECT_EQ(toHex(FieldElement::one.littleEndianBytes()), "01" + std::string(62, '0'));
    // A wrong length is an error; short input is not padded.
    EXPECT_THROW(FieldElement::fromLittleEndian(Bytes(31, 0)), std::invalid_argument);
}

// The expected values follow from 2^255 = 19 (mod p). For example, 2^128 * 2^128 = 2^256 = 2 * 19
// = 38, and p - 1 acts as -1, so its square is 1. Zero has no inverse, and inverse() must answer 0
// for it rather than fail. The exponent of power() is given as limbs, lowest first.
TEST(FieldElement, ArithmeticAtTheEdges) {
    const struct {
        const char* name;
        FieldElement got;
        FieldElement expected;
    } cases[] = {
        {"(p-1) + 1", pMinus1 + FieldElement::one, FieldElement::zero},
        {"(p-1) + (p-1)", pMinus1 + pMinus1, FieldElement::zero - small(2)},
        {"0 - 1", FieldElement::zero - FieldElement::one, pMinus1},
        {"5 - 7", small(5) - small(7), FieldElement::zero - small(2)},
        {"(p-1)^2", pMinus1 * pMinus1, FieldElement::one},
        {"2^128 * 2^128", FieldElement::fromLimbs({0, 0, 1, 0}) * FieldElement::fromLimbs({0, 0, 1, 0}), small(38)},
        {"2^255 folds to 19", FieldElement::fromLimbs({0, 0, 0, 1ull << 62}) * small(2), small(19)},
        {"inverse of 1", FieldElement::one.inverse(), FieldElement::one},
        {"inverse of 0", FieldElement::zero.inverse(), FieldElement::zero},
        {"2 * inverse of 2", small(2) * small(2).inverse(), FieldElement::one},
        {"(p-1) * inverse of (p-1)", pMinus1 * pMinus1.inverse(), FieldElement::one},
        {"3^5", small(3).power({5, 0, 0, 0}), small(243)},
    };
    // Comparing as hex makes a failure print readable numbers along with the case name.
    for (const auto& c : cases) {
        EXPECT_EQ(bigEndianHex(c.got), bigEndianHex(c.expected)) << c.name;
    }
}

// Yes and no are whole 64-bit masks, all ones or all zeros, so that select can combine limbs with
// them instead of branching. A mask with just some bits set would mix the two values.
TEST(FieldElement, MasksAndSquares) {
    // Zero counts as a square, being 0 * 0.
    EXPECT_EQ(FieldElement::zero.isSquareMask(), ~0ull);
    EXPECT_EQ(FieldElement::one.isSquareMask(), ~0ull);
    EXPECT_EQ(small(4).isSquareMask(), ~0ull);
    EXPECT_EQ(small(2).isSquareMask(), 0ull); // Z, the non-square of the map
    EXPECT_EQ(pMinus1.isSquareMask(), ~0ull); // -1 is a square since p = 5 (mod 8)
    EXPECT_EQ(small(7).equalMask(small(7)), ~0ull);
    // The two values differ in the top limb alone, so a comparison that looked at the low limb
    // would wrongly report a match.
    EXPECT_EQ(small(7).equalMask(FieldElement::fromLimbs({7, 0, 0, 1})), 0ull);
    // A full mask picks the first argument, a zero mask the second.
    EXPECT_EQ(FieldElement::select(small(1), small(2), ~0ull), small(1));
    EXPECT_EQ(FieldElement::select(small(1), small(2), 0), small(2));
}

TEST(Elligator2, MapsRfc9380Vectors) {
    const struct {
        const char* u;
        const char* x;
    } vectors[] = {
        {"608d892b641f0328523802a6603427c26e55e6f27e71a91a478148d45b5093cd",
         "51125222da5e763d97f3c10fcc92ea6860b9ccbbd2eb1285728f566721c1e65b"},
        {"46f5b22494bfeaa7f232cc8d054be68561af50230234d7d1d63d1d9abeca8da5",
         "7d56d1e08cb0ccb92baf069c18c49bb5a0dcd927eff8dcf75ca921ef7f3e6eeb"},
        {"65d61dfa58cf932cd60f65f24739d1afe89442e4a3b2e6ea9d65b0865f148901",
         "1241e151a4da26769778a6c8aa5a219ff608c6c31bea49a0558487a102bf6355"},
        {"1393600fd74775f0d19a8ebd282b05349641a8b079c71030bf1bf370c41acef9",
         "25c758d9c7a11a43e72d3ddd7976458330fa9e37f63991457fac99a70253cfba"},
    };
    for (const auto& v : vectors) {
        // u is the field element put into the map and x the coordinate it must produce; both are
        // big-endian in the table.
        EXPECT_EQ(bigEndianHex(Elligator2::mapToCurve25519(fromBigEndianHex(v.u))), v.x) << v.u;
    }
    // map(0): den = 1 and x1 = -A, whose gx1 = -A is not a square, so the result is x2 = 0.
    EXPECT_EQ(Elligator2::mapToCurve25519(FieldElement::zero), FieldElement::zero);
    EXPECT_EQ(Elligator2::a(), small(486662));
    EXPECT_EQ(Elligator2::z(), small(2));
}

// The rows include operands next to p, differences that borrow and long runs of set bits. In the
// first row a = p - 1 and b = p - 2 act as -1 and -2, so the product is 2 and the difference 1.
TEST(FieldElement, ProductsAndDifferencesMatchBigIntegers) {
    // a, b, a * b mod p, a - b mod p; computed with arbitrary-precision integers.
    const char* const cases[][4] = {
        {"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec", "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeb",
         "0000000000000000000000000000000000000000000000000000000000000002", "0000000000000000000000000000000000000000000000000000000000000001"},
        {"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec", "4000000000000000000000000000000000000000000000000000000000003039",
         "3fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffcfb4", "3fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffcfb3"},
        {"691f8412128b2f330c5c7fd0a6a3a4506513270e269e0d37f2a74de452e6b438", "1b7b3ae681e74ef5e8e25d940ed904759531985d5d9dc9f81818e811892f902b",
         "0fe6eb9ad8658698a8aab758303c133e2f4f833986a64bfc17a85dfcee5bd51d", "4da4492b90a3e03d237a223c97ca9fdacfe18eb0c900433fda8e65d2c9b7240d"},
        {"4688b7671738f7d93d9c172411e20b8f6b0d549b6f03675a1600a35a099950d8", "50b8599c39263059f28c105d1fb17c2390c192cfd3ac94af0f21ddb66cad4a26",
         "715bfcabff4b9babae7867e6335a0dd0eefe459d9b7b53a495176ccae4eed899", "75d05dcade12c77f4b1006c6f2308f6bda4bc1cb9b56d2ab06dec5a39cec069f"},
        {"000000000000000000000000000000000000000000000000ffffffffffffffff", "0000000000000000ffffffffffffffffffffffffffffffffffffffffffffffff",
         "7ffffffffffffffeffffffffffffffffffffffffffffffff0000000000000014", "7fffffffffffffff00000000000000000000000000000000ffffffffffffffed"},
    };
    for (const auto& c : cases) {
        const FieldElement a = fromBigEndianHex(c[0]), b = fromBigEndianHex(c[1]);
        EXPECT_EQ(bigEndianHex(a * b), c[2]) << c[0] << " * " << c[1];
        // Swapping the operands must not change the reduced product.
        EXPECT_EQ(bigEndianHex(b * a), c[2]);
        EXPECT_EQ(bigEndianHex(a - b), c[3]) << c[0] << " - " << c[1];
        // Adding b back undoes the wrap when a is smaller than b.
        EXPECT_EQ((a - b) + b, a);
    }
}
