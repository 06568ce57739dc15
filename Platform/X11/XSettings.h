#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class XConnection;

// The desktop's settings as its settings daemon publishes them (the XSETTINGS protocol): the
// owner of the _XSETTINGS_S<screen> selection holds them in its _XSETTINGS_SETTINGS property.
namespace XSettings {

// The integer settings of a property's bytes; nothing when they do not parse.
std::optional<std::map<std::string, std::int32_t>> parseIntegers(std::string_view bytes);

// An integer setting of the running desktop; nothing without a settings daemon or that setting.
std::optional<std::int32_t> integer(XConnection& connection, int screen, std::string_view name);

} // namespace XSettings
} // namespace platform
