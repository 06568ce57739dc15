/*
 * Holds the RFB pixel format and converts it to and from its wire layout. The parsing constructor
 * and encoded() must agree on field order and offsets; multi-byte fields are big-endian whatever
 * the bigEndian flag says, as that flag describes pixels.
 */
#include "LyntKit/VNC/RFBPixelFormat.h"

#include "LyntKit/VNC/RFBWriter.h"

namespace lynt {

RFBPixelFormat::RFBPixelFormat(std::uint8_t bitsPerPixel, std::uint8_t depth, bool bigEndian, bool trueColour,
                               std::uint16_t redMax, std::uint16_t greenMax, std::uint16_t blueMax,
                               std::uint8_t redShift, std::uint8_t greenShift, std::uint8_t blueShift)
    : bitsPerPixel(bitsPerPixel), depth(depth), bigEndian(bigEndian), trueColour(trueColour), redMax(redMax),
      greenMax(greenMax), blueMax(blueMax), redShift(redShift), greenShift(greenShift), blueShift(blueShift) {}

RFBPixelFormat RFBPixelFormat::bgrx() {
    // Red 0x11, green 0x22, blue 0x33 form 0x00112233, which in little-endian order arrives as 33
    // 22 11 00.
    return RFBPixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0);
}

RFBPixelFormat::RFBPixelFormat(BytesView bytes) {
    const auto at = [&](std::size_t index) -> std::uint8_t { return index < bytes.size() ? bytes[index] : 0; };
    const auto u16 = [&](std::size_t index) { return std::uint16_t(at(index) << 8 | at(index + 1)); };
    bitsPerPixel = at(0);
    depth = at(1);
    bigEndian = at(2) != 0;
    trueColour = at(3) != 0;
    redMax = u16(4);
    greenMax = u16(6);
    blueMax = u16(8);
    redShift = at(10);
    greenShift = at(11);
    blueShift = at(12);
}

Bytes RFBPixelFormat::encoded() const {
    RFBWriter writer;
    writer.u8(bitsPerPixel);
    writer.u8(depth);
    writer.u8(bigEndian ? 1 : 0);
    writer.u8(trueColour ? 1 : 0);
    writer.u16(redMax);
    writer.u16(greenMax);
    writer.u16(blueMax);
    writer.u8(redShift);
    writer.u8(greenShift);
    writer.u8(blueShift);
    // The fields take 13 bytes; padding brings them to 16.
    writer.pad(3);
    // A member is not moved implicitly on return, so std::move avoids a copy.
    return std::move(writer.bytes);
}

} // namespace lynt
