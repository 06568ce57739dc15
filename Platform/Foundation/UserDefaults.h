#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A small persistent key-value store of strings: one JSON object in one file, read on first
// use and rewritten atomically on every change. For settings only, never for secrets.
// Safe to call from any thread.
class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);

    // The process's defaults: $XDG_CONFIG_HOME/OvalisHost/defaults.json.
    static UserDefaults& standard();

    std::optional<std::string> string(std::string_view key);

    // False when the file could not be written; the value then holds for this run only.
    bool set(std::string_view key, std::string_view value);
    bool remove(std::string_view key);

    const std::filesystem::path& file() const { return file_; }
    // Where a damaged file (not a JSON object, or too large) was moved when this run read it, so
    // that its values count as lost rather than never set; nothing when it was whole or absent.
    std::optional<std::filesystem::path> setAside();

private:
    struct Values;
    Values& loaded();
    bool save();

    std::filesystem::path file_;
    std::mutex mutex_;
    std::shared_ptr<Values> values_;
};

} // namespace platform
