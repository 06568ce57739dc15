#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// The application's information dictionary, fixed when the host is built.
class AppBundle {
public:
    AppBundle() = delete;

    static constexpr std::string_view shortVersionKey = "CFBundleShortVersionString";
    static constexpr std::string_view buildKey = "CFBundleVersion";
    // The update-signing public key; this build names none, so it has no updater.
    static constexpr std::string_view updateKeyKey = "OvalisUpdatePublicKey";

    // The entry, or none when the dictionary has no such string.
    static std::optional<std::string> info(std::string_view key);
};

} // namespace host
