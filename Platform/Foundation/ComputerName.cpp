/*
 * Finds a display name for the machine by parsing the machine-info text and, when that yields
 * nothing usable, asking the kernel. The parsing functions work on text in memory and do not touch
 * the file system; the values found are returned as owned strings, so they outlive the text they
 * came from.
 */
#include "Platform/Foundation/ComputerName.h"

#include <climits>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace platform {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = " \t\r";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// A shell-style value: quotes removed, backslash escapes inside double quotes and outside quotes.
std::string unquoted(std::string_view value) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else out += c;
        } else if (c == '\\' && i + 1 < value.size()) {
            // A backslash takes the next character literally; one at the very end is kept.
            out += value[++i];
        } else if (c == quote) {
            quote = 0;
        } else if (!quote && (c == '"' || c == '\'')) {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> assignedValue(std::string_view text, std::string_view name) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The size test makes the index valid, and requiring "=" right after the name rejects
        // longer names with the same beginning. Later matches overwrite earlier ones.
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=')
            found = unquoted(line.substr(name.size() + 1));
    }
    return found;
}

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
    auto found = assignedValue(machineInfo, "PRETTY_HOSTNAME");
    // Trimming serves the blank test only; spaces inside quotes stay in the result.
    if (!found || trimmed(*found).empty()) return std::nullopt;
    return found;
}

std::optional<std::string> computerName() {
    std::ifstream file("/etc/machine-info");
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto pretty = prettyHostName(text.str())) return pretty;
    }
    // Zero-filled and one byte longer than the length passed, so the name ends in a zero even when
    // gethostname truncates it.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return std::string(name);
    return std::nullopt;
}

} // namespace platform
