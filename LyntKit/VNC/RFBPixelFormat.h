#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstdint>

namespace lynt {

// PIXEL_FORMAT of the RFB protocol.
struct RFBPixelFormat {
    std::uint8_t bitsPerPixel = 0;
    std::uint8_t depth = 0;
    bool bigEndian = false;
    bool trueColour = false;
    std::uint16_t redMax = 0;
    std::uint16_t greenMax = 0;
    std::uint16_t blueMax = 0;
    std::uint8_t redShift = 0;
    std::uint8_t greenShift = 0;
    std::uint8_t blueShift = 0;

    // The only format the client asks for: each pixel arrives as blue, green, red and an unused byte.
    static RFBPixelFormat bgrx();

    RFBPixelFormat() = default;
    RFBPixelFormat(std::uint8_t bitsPerPixel, std::uint8_t depth, bool bigEndian, bool trueColour,
                   std::uint16_t redMax, std::uint16_t greenMax, std::uint16_t blueMax, std::uint8_t redShift,
                   std::uint8_t greenShift, std::uint8_t blueShift);
    // Reads the first 13 bytes of the wire layout (callers pass ServerInit's 16); a flag byte is
    // true when not zero. Missing bytes read as zero.
    explicit RFBPixelFormat(BytesView bytes);

    // The 16-byte wire form.
    Bytes encoded() const;

    friend bool operator==(const RFBPixelFormat&, const RFBPixelFormat&) = default;
};

} // namespace lynt
