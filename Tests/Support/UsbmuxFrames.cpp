/*
 * Builds and reads usbmux frames for tests: a dictionary is serialised to XML and put behind a
 * 16-byte header, and that header can be taken apart again into its words.
 */
#include "Tests/Support/UsbmuxFrames.h"

#include <stdexcept>

namespace testsupport {

platform::Bytes usbmuxFrame(platform::BytesView body, std::optional<std::uint32_t> announcedLength) {
    // Without an override the first word counts the header as well, so a 5-byte body announces 21.
    const std::uint32_t words[4] = {announcedLength.value_or(std::uint32_t(16 + body.size())), 1, 8, 1};
    platform::Bytes out;
    for (std::uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(word >> shift));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

platform::Bytes usbmuxMessage(const platform::PropertyList::Dictionary& body) {
    const auto xml = platform::PropertyList(body).xml();
    if (!xml) throw std::invalid_argument("not writable as a property list");
    return usbmuxFrame(platform::asBytes(*xml));
}

std::array<std::uint32_t, 4> usbmuxHeaderWords(platform::BytesView frame) {
    if (frame.size() < 16) throw std::invalid_argument("shorter than a header");
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < 4; ++i) {
        // Byte b is shifted left by 8 * b, so the bytes 15 00 00 00 (hex) read as 21.
        for (std::size_t b = 0; b < 4; ++b) words[i] |= std::uint32_t(frame[i * 4 + b]) << (8 * b);
    }
    return words;
}

} // namespace testsupport
