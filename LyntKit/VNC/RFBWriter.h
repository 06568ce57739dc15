/*
 * Builds a message by appending to one public byte array, multi-byte integers with their most
 * significant byte first.
 */
#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace lynt {

// A growable byte array with big-endian appends, for RFB client messages.
struct RFBWriter {
    Bytes bytes;

    void u8(std::uint8_t value) { bytes.push_back(value); }
    void u16(std::uint16_t value) {
        bytes.push_back(std::uint8_t(value >> 8));
        bytes.push_back(std::uint8_t(value));
    }
    void u32(std::uint32_t value) {
        // The shifts run 24, 16, 8, 0, so 0x01020304 is appended as 01 02 03 04.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(value >> shift));
    }
    void pad(std::size_t count) { bytes.insert(bytes.end(), count, 0); }
    void raw(BytesView data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
};

} // namespace lynt
