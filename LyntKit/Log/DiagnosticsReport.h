#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace lynt {

// The redaction rules of the log and the text and file of a diagnostics report.
class DiagnosticsReport {
public:
    DiagnosticsReport() = delete;

    // One (label, value) line of a report.
    using Fact = std::pair<std::string, std::string>;

    // Environment variable that sets the recipient of reports for a deployment.
    static constexpr const char* kAddressVariable = "OVALIS_REPORT_ADDRESS";
    static constexpr std::string_view kDefaultAddress = "support@ovalis.app";

    // The e-mail address reports go to: the value of kAddressVariable when it holds a plausible
    // address (read once), otherwise kDefaultAddress.
    static const std::string& address();

    // The text with pairing codes, hardware addresses, IPv6 addresses and the last two parts of
    // IPv4 addresses blurred. Any thread; the rules are compiled once.
    static std::string redact(std::string_view text);

    // The facts, one "label: value" line each, then the log, redacted as a whole.
    static std::string collected(std::span<const Fact> facts, std::string_view log);

    // The whole report: heading with the UTC date, the user's note (not redacted) and the collected block.
    static std::string text(std::string_view app, std::string_view note, std::string_view collected,
                            std::chrono::system_clock::time_point date);
    static std::string text(std::string_view app, std::string_view note, std::span<const Fact> facts,
                            std::string_view log, std::chrono::system_clock::time_point date);

    // Writes the text to `folder`/`named`.txt (0600, atomically, replacing a file of that name), creating
    // missing folders 0700, and returns its location. Throws std::filesystem::filesystem_error.
    static std::filesystem::path file(std::string_view text, std::string_view named, const std::filesystem::path& folder);
};

} // namespace lynt
