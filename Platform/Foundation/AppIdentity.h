#pragma once

#include <string_view>

namespace platform {

// The application identifier names the unified-log subsystem, queues and keychain services.
inline constexpr std::string_view kAppIdentifier = "app.ovalis.OvalisHost";

// Folder name under the XDG base directories (log, user defaults, file keychain).
inline constexpr std::string_view kAppFolderName = "OvalisHost";

} // namespace platform
