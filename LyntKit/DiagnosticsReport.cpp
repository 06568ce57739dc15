#include "LyntKit/DiagnosticsReport.h"

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/DateFormat.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdlib>

namespace lynt {
namespace {

struct Rule {
    platform::Regex regex;
    std::string_view replacement;
};

// Applied in this order; each sees the previous one's result. The hardware-address rule runs
// before the IPv6 rules so that a MAC address never reads as an IPv6 address.
const std::array<Rule, 5>& rules() {
    static const std::array<Rule, 5> compiled = [] {
        try {
            return std::array<Rule, 5>{{
                // Six-digit codes written after the word code.
                {platform::Regex(R"((?i)\b(code(?:[ =:]\s*))\d{3}\s?\d{3}\b)"), "$1[code]"},
                // Hardware addresses.
                {platform::Regex(R"(\b(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}\b)"), "[hardware address]"},
                // IPv6, compressed form with an optional zone.
                {platform::Regex(R"((?<![\w:.])(?:[0-9A-Fa-f]{1,4}:){0,6}[0-9A-Fa-f]{0,4}::(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?(?:%\w+)?(?![\w:]))"),
                 "[IPv6 address]"},
                // IPv6, full form of five to eight groups with an optional zone.
                {platform::Regex(R"((?<![\w:.])(?:[0-9A-Fa-f]{1,4}:){4,7}[0-9A-Fa-f]{1,4}(?:%\w+)?(?![\w:]))"),
                 "[IPv6 address]"},
                // IPv4, keeping the first two parts.
                {platform::Regex(R"((?<![\d.])(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}(?![\d.]))"), "$1.$2.x.x"},
            }};
        } catch (const platform::RegexError&) {
            // The patterns are constants: one that does not compile is a broken build.
            std::abort();
        }
    }();
    return compiled;
}

// White space and line breaks at either end: separators (Zs, Zl, Zp), tab to carriage return, NEL.
bool isBlank(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimmed(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (!isBlank(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (!isBlank(c)) break;
        end = previous;
    }
    return text.substr(std::size_t(start), std::size_t(end - start));
}

bool plausibleAddress(std::string_view address) {
    if (address.empty() || address.size() > 254) return false;
    const auto at = address.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 == address.size() || address.find('@', at + 1) != address.npos)
        return false;
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

} // namespace

const std::string& DiagnosticsReport::address() {
    static const std::string chosen = [] {
        const char* configured = std::getenv(kAddressVariable);
        if (configured && plausibleAddress(configured)) return std::string(configured);
        return std::string(kDefaultAddress);
    }();
    return chosen;
}

std::string DiagnosticsReport::redact(std::string_view text) {
    std::string current(text);
    for (const Rule& rule : rules()) current = rule.regex.replaceAll(current, rule.replacement);
    return current;
}

std::string DiagnosticsReport::collected(std::span<const Fact> facts, std::string_view log) {
    std::string block;
    for (const auto& [label, value] : facts) {
        block += label;
        block += ": ";
        block += value;
        block += '\n';
    }
    block += "\n---- log ----\n";
    block += log.empty() ? std::string_view("(empty)") : log;
    return redact(block);
}

std::string DiagnosticsReport::text(std::string_view app, std::string_view note, std::string_view collected,
                                    std::chrono::system_clock::time_point date) {
    const std::string cleanNote = platform::utf8::decode(note);
    const std::string_view shown = trimmed(cleanNote);
    std::string report = platform::utf8::decode(app);
    report += " report, ";
    report += platform::dateFormat::internetDateTime(date);
    report += "\n\nWhat happened:\n";
    report += shown.empty() ? std::string_view("(nothing written)") : shown;
    report += "\n\n";
    report += collected;
    return report;
}

std::string DiagnosticsReport::text(std::string_view app, std::string_view note, std::span<const Fact> facts,
                                    std::string_view log, std::chrono::system_clock::time_point date) {
    return text(app, note, collected(facts, log), date);
}

std::filesystem::path DiagnosticsReport::file(std::string_view text, std::string_view named,
                                              const std::filesystem::path& folder) {
    platform::createFolders(folder);
    const std::filesystem::path location = folder / (std::string(named) + ".txt");
    platform::atomicFile::write(location, platform::asBytes(text));
    return location;
}

} // namespace lynt
