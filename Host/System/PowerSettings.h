#pragma once

#include <optional>
#include <string_view>

namespace host {

// The power-management settings the device is told about.
class PowerSettings {
public:
    PowerSettings() = delete;
    // Whether the computer wakes for network access ("womp" in `pmset -g`); none when unknown.
    static std::optional<bool> wakeForNetwork();
    static std::optional<bool> parseWakeForNetwork(std::string_view pmsetOutput);
};

} // namespace host
