#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lynt::DeviceID {

// The device's identifier: the keychain's when present and not empty, else the settings',
// else a new one from `make`. Stores nothing; the caller keeps the result where it belongs.
std::string resolve(const std::optional<std::string>& keychain, const std::optional<std::string>& settings,
                    const std::function<std::string()>& make);

} // namespace lynt::DeviceID
