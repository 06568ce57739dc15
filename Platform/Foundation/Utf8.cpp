/*
 * Checks and repairs UTF-8 by classifying the sequence at one position at a time. scan tells how
 * many bytes to take and whether they form a whole character; isValid stops at the first that does
 * not, while decode copies valid stretches and puts one U+FFFD in place of each bad sequence. scan
 * needs at least one available byte, which both loops ensure, and takes at least one, so they move
 * forward.
 */
#include "Platform/Foundation/Utf8.h"

#include <cstdint>

namespace platform::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Scan {
    std::size_t length; // bytes taken from the input
    bool valid;         // a whole character; otherwise a maximal subpart to replace
};

// Well-formed byte sequences as tabulated by the Unicode standard (section 3.9).
Scan scan(const std::uint8_t* p, std::size_t available) {
    const std::uint8_t lead = p[0];
    if (lead < 0x80) return {1, true};

    std::size_t need = 0;
    std::uint8_t low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead == 0xE0) {
        need = 2;
        // Below A0 the value would fit in two bytes, an overlong form.
        low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        need = 2;
    } else if (lead == 0xED) {
        need = 2;
        // ED A0 to ED BF would encode the surrogates U+D800 to U+DFFF.
        high = 0x9F;
    } else if (lead == 0xF0) {
        need = 3;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 3;
    } else if (lead == 0xF4) {
        need = 3;
        // F4 90 and up would pass U+10FFFF.
        high = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF cannot begin a character.
        return {1, false};
    }

    for (std::size_t i = 1; i <= need; ++i) {
        if (i == available) return {i, false};
        const std::uint8_t b = p[i];
        const bool ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        // The offending byte is not taken, as it may start the next character: E2 82 41 returns
        // length 2, and decode gives one U+FFFD followed by A.
        if (!ok) return {i, false};
    }
    return {need + 1, true};
}

} // namespace

bool isValid(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const Scan s = scan(p + i, bytes.size() - i);
        if (!s.valid) return false;
        i += s.length;
    }
    return true;
}

std::string decode(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Copy the longest valid run in one piece.
        std::size_t run = i;
        Scan s{};
        while (run < bytes.size()) {
            if (p[run] < 0x80) {
                ++run;
                continue;
            }
            if (!(s = scan(p + run, bytes.size() - run)).valid) break;
            run += s.length;
        }
        out.append(bytes.substr(i, run - i));
        if (run == bytes.size()) break;
        out += kReplacement;
        i = run + s.length;
    }
    return out;
}

std::string decode(BytesView bytes) {
    return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace platform::utf8
