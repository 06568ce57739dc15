/*
 * Turns client requests and input events into RFB messages ready to send. Each builder fills its
 * own local RFBWriter with the message type byte, then flags, padding and fields in wire order,
 * and moves the buffer out, so no state is carried between calls. Arguments are fitted to the
 * 16-bit fields before they are written, so an odd value changes a field but not the layout.
 */
#include "LyntKit/VNC/RFBClientMessage.h"

#include "LyntKit/VNC/RFBLimits.h"
#include "LyntKit/VNC/RFBWriter.h"
#include "Platform/Foundation/Utf8.h"

#include <algorithm>

namespace lynt::RFBClientMessage {
namespace {

std::uint16_t clamp16(int value) {
    return std::uint16_t(std::clamp(value, 0, 65'535));
}

// The scalars of well-formed UTF-8, each as Latin-1 or "?".
Bytes latin1(std::string_view text, std::size_t maxScalars) {
    // The loop below takes sequence lengths from lead bytes alone, so malformed input goes through
    // decode() first.
    const std::string valid = platform::utf8::isValid(text) ? std::string(text) : platform::utf8::decode(text);
    Bytes out;
    out.reserve(std::min(valid.size(), maxScalars));
    std::size_t index = 0;
    while (index < valid.size() && out.size() < maxScalars) {
        const auto lead = std::uint8_t(valid[index]);
        // The lead byte gives the length, the shifted mask its payload bits. 0xC3 0xA9 gives 0xE9
        // and is kept; 0xE2 0x82 0xAC gives 0x20AC, above 0xFF, and becomes "?".
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length && index + i < valid.size(); ++i) {
            scalar = scalar << 6 | (std::uint8_t(valid[index + i]) & 0x3F);
        }
        out.push_back(scalar <= 0xFF ? std::uint8_t(scalar) : std::uint8_t('?'));
        index += length;
    }
    return out;
}

} // namespace

Bytes setPixelFormat(const RFBPixelFormat& format) {
    RFBWriter writer;
    writer.u8(0);
    writer.pad(3);
    writer.raw(format.encoded());
    return std::move(writer.bytes);
}

Bytes setEncodings(const std::vector<std::int32_t>& encodings) {
    // The same capped count goes into the header and bounds the loop, so the two agree.
    const std::size_t count = std::min<std::size_t>(encodings.size(), 65'535);
    RFBWriter writer;
    writer.bytes.reserve(4 + 4 * count);
    writer.u8(2);
    writer.pad(1);
    writer.u16(std::uint16_t(count));
    for (std::size_t i = 0; i < count; ++i) writer.u32(std::uint32_t(encodings[i]));
    return std::move(writer.bytes);
}

Bytes framebufferUpdateRequest(bool incremental, int x, int y, int width, int height) {
    RFBWriter writer;
    writer.u8(3);
    writer.u8(incremental ? 1 : 0);
    writer.u16(clamp16(x));
    writer.u16(clamp16(y));
    writer.u16(clamp16(width));
    writer.u16(clamp16(height));
    return std::move(writer.bytes);
}

Bytes keyEvent(std::uint32_t keysym, bool down) {
    RFBWriter writer;
    writer.u8(4);
    writer.u8(down ? 1 : 0);
    writer.pad(2);
    writer.u32(keysym);
    return std::move(writer.bytes);
}

Bytes pointerEvent(RFBButtons buttons, int x, int y) {
    RFBWriter writer;
    writer.u8(5);
    writer.u8(buttons.rawValue);
    writer.u16(clamp16(x));
    writer.u16(clamp16(y));
    return std::move(writer.bytes);
}

Bytes clientCutText(std::string_view text) {
    const Bytes body = latin1(text, RFBLimits::maxCutText);
    RFBWriter writer;
    writer.bytes.reserve(8 + body.size());
    writer.u8(6);
    writer.pad(3);
    // The length of the converted body, one byte per scalar, not of the UTF-8 text.
    writer.u32(std::uint32_t(body.size()));
    writer.raw(body);
    return std::move(writer.bytes);
}

} // namespace lynt::RFBClientMessage
