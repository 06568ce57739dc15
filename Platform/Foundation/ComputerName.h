#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The computer's user-visible name: the pretty host name (PRETTY_HOSTNAME in /etc/machine-info),
// else the kernel's host name; nothing when neither is set.
std::optional<std::string> computerName();

// PRETTY_HOSTNAME from the text of a machine-info file (environment-style assignments, values
// optionally in single or double quotes); nothing when it is absent or blank.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

// The value of the last `name=` assignment in environment-style text (machine-info, os-release),
// quotes removed; nothing when there is none.
std::optional<std::string> assignedValue(std::string_view text, std::string_view name);

} // namespace platform
