#include "LyntKit/Wire/HostState.h"

#include <array>
#include <utility>

namespace lynt {
namespace {

constexpr std::array<std::pair<HostState, std::string_view>, 4> rawValues{{
    {HostState::ready, "ok"},
    {HostState::notAccepting, "off"},
    {HostState::inUse, "busy"},
    {HostState::needsPermissions, "perm"},
}};

} // namespace

std::string_view rawValue(HostState state) {
    for (const auto& [candidate, raw] : rawValues) {
        if (candidate == state) {
            return raw;
        }
    }
    return {};
}

std::optional<HostState> hostStateFromRawValue(std::string_view raw) {
    for (const auto& [state, candidate] : rawValues) {
        if (candidate == raw) {
            return state;
        }
    }
    return std::nullopt;
}

} // namespace lynt
