#include "LyntKit/Common/WakeOnLAN.h"

#include <algorithm>

namespace lynt::WakeOnLAN {
namespace {

std::optional<std::uint8_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return std::uint8_t(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return std::uint8_t(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return std::uint8_t(c - 'A' + 10);
    }
    return std::nullopt;
}

bool isSeparator(char c) { return c == ':' || c == '-'; }

} // namespace

std::optional<HardwareAddress> hardwareAddress(std::string_view text) {
    HardwareAddress address{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isSeparator(text[end])) {
            ++end;
        }
        if (count == address.size() || end - i != 2) {
            return std::nullopt;
        }
        const auto high = hexDigit(text[i]);
        const auto low = hexDigit(text[i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        address[count++] = std::uint8_t(*high << 4 | *low);
        i = end;
    }
    if (count != address.size()) {
        return std::nullopt;
    }
    const bool allZero = std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; });
    if (allZero || address == placeholder) {
        return std::nullopt;
    }
    return address;
}

std::string format(BytesView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += ':';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::optional<Bytes> magicPacket(std::string_view address) {
    const auto parsed = hardwareAddress(address);
    if (!parsed) {
        return std::nullopt;
    }
    Bytes packet(6, 0xFF);
    packet.reserve(6 + 16 * parsed->size());
    for (int i = 0; i < 16; ++i) {
        packet.insert(packet.end(), parsed->begin(), parsed->end());
    }
    return packet;
}

} // namespace lynt::WakeOnLAN
