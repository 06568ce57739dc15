#include "LyntKit/Log/DiagnosticsReport.h"

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/DateFormat.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <cstdlib>

namespace lynt {
namespace {

// What a text holds of the characters the rules cannot match without. No replacement adds any of
// them, so clues taken before the first rule hold for every later text too.
struct Clues {
    std::size_t colons = 0, dashes = 0, dots = 0;
    bool doubleColon = false;
    bool wordCode = false; // "code" in any ASCII case; no other character matches these letters caselessly
};

Clues cluesIn(std::string_view text) {
    Clues clues;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case ':':
            ++clues.colons;
            if (i + 1 < text.size() && text[i + 1] == ':') clues.doubleColon = true;
            break;
        case '-': ++clues.dashes; break;
        case '.': ++clues.dots; break;
        case 'c':
        case 'C':
            if (i + 4 <= text.size() && (text[i + 1] | 0x20) == 'o' && (text[i + 2] | 0x20) == 'd' &&
                (text[i + 3] | 0x20) == 'e')
                clues.wordCode = true;
            break;
        default: break;
        }
    }
    return clues;
}

struct Rule {
    platform::Regex regex;
    std::string_view replacement;
    bool (*mayMatch)(const Clues&); // false only when the rule cannot match: skipping it is exact
};

// Applied in this order; each sees the previous one's result. The hardware-address rule runs
// before the IPv6 rules so that a MAC address never reads as an IPv6 address. Never destroyed, like
// the log that applies them: lines logged while the process exits are still redacted.
const std::array<Rule, 5>& rules() {
    static const std::array<Rule, 5>* const compiled = [] {
        try {
            return new std::array<Rule, 5>{{
                // Six-digit codes written after the word code.
                {platform::Regex(R"((?i)\b(code(?:[ =:]\s*))\d{3}\s?\d{3}\b)"), "$1[code]",
                 [](const Clues& c) { return c.wordCode; }},
                // Hardware addresses: five separators.
                {platform::Regex(R"(\b(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}\b)"), "[hardware address]",
                 [](const Clues& c) { return c.colons + c.dashes >= 5; }},
                // IPv6, compressed form with an optional zone: a double colon.
                {platform::Regex(R"((?<![\w:.])(?:[0-9A-Fa-f]{1,4}:){0,6}[0-9A-Fa-f]{0,4}::(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?(?:%\w+)?(?![\w:]))"),
                 "[IPv6 address]", [](const Clues& c) { return c.doubleColon; }},
                // IPv6, full form of five to eight groups with an optional zone: four colons at least.
                {platform::Regex(R"((?<![\w:.])(?:[0-9A-Fa-f]{1,4}:){4,7}[0-9A-Fa-f]{1,4}(?:%\w+)?(?![\w:]))"),
                 "[IPv6 address]", [](const Clues& c) { return c.colons >= 4; }},
                // IPv4, keeping the first two parts: three dots.
                {platform::Regex(R"((?<![\d.])(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}(?![\d.]))"), "$1.$2.x.x",
                 [](const Clues& c) { return c.dots >= 3; }},
            }};
        } catch (const platform::RegexError&) {
            // The patterns are constants: one that does not compile is a broken build.
            std::abort();
        }
    }();
    return *compiled;
}

// White space and line breaks at either end: separators (Zs, Zl, Zp), tab to carriage return, NEL.
bool isBlank(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimmed(std::string_view text) {
    if (text.size() > std::size_t(INT32_MAX)) return text;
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
    // Ill-formed bytes become U+FFFD here, whether or not a rule runs.
    std::string current = platform::utf8::decode(text);
    const Clues clues = cluesIn(current);
    for (const Rule& rule : rules()) {
        if (rule.mayMatch(clues)) current = rule.regex.replaceAll(current, rule.replacement);
    }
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
