#pragma once

#include <optional>
#include <string_view>

namespace lynt {

// The state the host advertises in its discovery record.
enum class HostState {
    ready,            // "ok": accepting, permissions granted, no active session
    notAccepting,     // "off": the user turned accepting off
    inUse,            // "busy": a session is active
    needsPermissions, // "perm": a permission the host needs is missing
};

std::string_view rawValue(HostState state);

// Exact, case-sensitive match of the advertised text; anything else gives no value.
std::optional<HostState> hostStateFromRawValue(std::string_view raw);

} // namespace lynt
