#pragma once

#include "Platform/Foundation/Bytes.h"

#include <chrono>
#include <optional>
#include <string>

namespace host {

// One paired device as the trust store keeps it: a JSON record in its own keychain item.
struct TrustedDevice {
    std::string deviceID;
    std::string name;
    std::string kind;
    platform::Bytes staticKey; // the device's static X25519 public key
    std::chrono::system_clock::time_point pairedAt;

    bool operator==(const TrustedDevice&) const = default;

    // {"deviceID", "name", "kind", "staticKey" (standard base64), "pairedAt" (seconds since
    // 2001-01-01 00:00:00 UTC, fractional)}.
    platform::Bytes encoded() const;
    // All five keys are required; others are ignored. Nothing for anything else.
    static std::optional<TrustedDevice> decode(platform::BytesView json);
};

} // namespace host
