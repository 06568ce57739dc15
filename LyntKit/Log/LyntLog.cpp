#include "LyntKit/Log/LyntLog.h"

#include "LyntKit/Log/DiagnosticsReport.h"
#include "LyntKit/Log/FileSink.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/DateFormat.h"
#include "Platform/Foundation/Sigpipe.h"
#include "Platform/Foundation/SystemLog.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace lynt {
namespace {

struct State {
    platform::SystemLog logger{platform::kAppIdentifier, "engine"};
    std::mutex lock; // guards sink: every append, trim, tail and replacement
    std::unique_ptr<FileSink> sink;
};

State& state() {
    // Never destroyed, so that lines logged while the process exits still find it.
    static State* const instance = [] {
        // A closed standard output must give EPIPE, not end the process.
        platform::ignoreSigpipe();
        return new State();
    }();
    return *instance;
}

bool needsEscape(unsigned char c) { return c < 0x20 && c != '\t'; }

// CR, LF and the other C0 controls but tab, escaped, so that text a device chose (a name, say)
// can never forge a log line of its own.
std::string escapedControls(std::string text) {
    std::size_t first = 0;
    while (first < text.size() && !needsEscape(static_cast<unsigned char>(text[first]))) ++first;
    if (first == text.size()) return text;

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(text, 0, first);
    out.reserve(text.size() + 8);
    for (std::size_t i = first; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needsEscape(c)) {
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string timestamp() { return platform::dateFormat::localTimestamp(std::chrono::system_clock::now()); }

void write(bool isError, std::string_view message) {
    try {
        State& log = state();
        // Redaction first: escaping could hide a line break that a rule has to see across.
        const std::string text = escapedControls(DiagnosticsReport::redact(message));

        log.logger.write(isError ? platform::SystemLog::Level::error : platform::SystemLog::Level::defaultLevel, text);

        const std::string printed = (isError ? "[lynt] ERROR " : "[lynt] ") + text + "\n";
        std::fwrite(printed.data(), 1, printed.size(), stdout);
        std::fflush(stdout);

        std::lock_guard guard(log.lock);
        if (log.sink) log.sink->append(timestamp() + (isError ? " ERROR " : " ") + text);
    } catch (...) {
        // Logging never fails its caller; a line that cannot be made is dropped.
    }
}

} // namespace

void LyntLog::info(std::string_view message) { write(false, message); }

void LyntLog::error(std::string_view message) { write(true, message); }

void LyntLog::enableFile(const std::filesystem::path& at, std::string_view launchLine, std::size_t keepBytes) {
    try {
        State& log = state();
        // Opening trims the file, so it happens under the lock like every other trim.
        std::lock_guard guard(log.lock);
        log.sink.reset();
        log.sink = FileSink::open(at, keepBytes);
        if (log.sink) log.sink->append("---- launch " + timestamp() + " " + escapedControls(std::string(launchLine)) + " ----");
    } catch (...) {
        // Out of memory while opening: the file stays off.
    }
}

void LyntLog::disableFile() {
    State& log = state();
    std::lock_guard guard(log.lock);
    log.sink.reset();
}

std::string LyntLog::recent(std::size_t maxBytes) {
    try {
        State& log = state();
        std::lock_guard guard(log.lock);
        return log.sink ? log.sink->tail(maxBytes) : std::string();
    } catch (...) {
        return {};
    }
}

} // namespace lynt
