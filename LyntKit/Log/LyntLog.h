#pragma once

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lynt {

// The one log of the process. Every line is redacted, then written to the system log,
// to standard output and, once enabled, to a size-bounded log file. Callable from any thread.
// Control characters other than tab are written escaped (\n, \r, \xHH), so no text can start a
// line of its own.
class LyntLog {
public:
    LyntLog() = delete;

    static void info(std::string_view message);
    static void error(std::string_view message);

    // Lazy forms: the text is produced by the closure. A closure that throws gives no line; the
    // exception does not reach the caller.
    template <class F>
        requires std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, std::string_view>
    static void info(F&& produce) {
        if (const auto text = produced(produce)) info(std::string_view(*text));
    }

    template <class F>
        requires std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, std::string_view>
    static void error(F&& produce) {
        if (const auto text = produced(produce)) error(std::string_view(*text));
    }

    // Turns the log file on at `at` (replacing any earlier one), trimmed to its last `keepBytes`
    // and again whenever it grows past three times that, and writes the launch line. When the file
    // cannot be opened the log file is off.
    static void enableFile(const std::filesystem::path& at, std::string_view launchLine, std::size_t keepBytes);

    // Turns the log file off.
    static void disableFile();

    // The last part of the log file, at most maxBytes and starting at a whole line; empty when no
    // file is on or it cannot be read.
    static std::string recent(std::size_t maxBytes);

private:
    template <class F>
    static std::optional<std::string> produced(F& produce) noexcept {
        try {
            return std::string(produce());
        } catch (...) {
            return std::nullopt;
        }
    }
};

} // namespace lynt
