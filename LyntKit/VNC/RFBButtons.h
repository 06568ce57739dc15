/*
 * Holds pressed buttons and wheel directions as one bit each in a byte, with set operations that
 * combine, test and clear them.
 */
#pragma once

#include <cstdint>

namespace lynt {

// The PointerEvent button mask.
struct RFBButtons {
    std::uint8_t rawValue = 0;

    static constexpr RFBButtons left() { return {1}; }
    static constexpr RFBButtons middle() { return {2}; }
    static constexpr RFBButtons right() { return {4}; }
    static constexpr RFBButtons wheelUp() { return {8}; }
    static constexpr RFBButtons wheelDown() { return {16}; }
    static constexpr RFBButtons wheelLeft() { return {32}; }
    static constexpr RFBButtons wheelRight() { return {64}; }

    constexpr bool empty() const { return rawValue == 0; }
    // True only when all bits of the other mask are set: 5 (left and right) contains 4 but not 6.
    // An empty mask is contained in every mask.
    constexpr bool contains(RFBButtons other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr void insert(RFBButtons other) { rawValue = std::uint8_t(rawValue | other.rawValue); }
    // Bits that are not set are left alone, so removing a released button changes nothing.
    constexpr void remove(RFBButtons other) { rawValue = std::uint8_t(rawValue & ~other.rawValue); }

    friend constexpr RFBButtons operator|(RFBButtons a, RFBButtons b) { return {std::uint8_t(a.rawValue | b.rawValue)}; }
    friend constexpr RFBButtons operator&(RFBButtons a, RFBButtons b) { return {std::uint8_t(a.rawValue & b.rawValue)}; }
    friend constexpr RFBButtons operator^(RFBButtons a, RFBButtons b) { return {std::uint8_t(a.rawValue ^ b.rawValue)}; }
    // Keeps to the seven named bits, so the top bit stays clear: the complement of left, 1, is
    // 0x7E.
    constexpr RFBButtons operator~() const { return {std::uint8_t(~rawValue & 0x7F)}; }
    constexpr RFBButtons& operator|=(RFBButtons other) { insert(other); return *this; }
    constexpr RFBButtons& operator&=(RFBButtons other) { rawValue &= other.rawValue; return *this; }
    friend constexpr bool operator==(RFBButtons, RFBButtons) = default;
};

} // namespace lynt
