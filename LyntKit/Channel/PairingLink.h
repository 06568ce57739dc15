#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lynt {

// The link the host shows (as text and as a QR code) for a device to pair with it:
// lynt://pair?v=2&id=…&name=…&code=…&port=7790, optionally followed by &addr=….
struct PairingLink {
    std::string hostID;
    std::string hostName;
    std::string code;
    std::uint16_t port = 0;
    std::optional<std::string> address;

    bool operator==(const PairingLink&) const = default;

    // The link; each value percent-encoded. "addr" only for an address that is not empty.
    std::string url() const;

    // The link read back, or nothing when it is not a pairing link: scheme and host compared
    // without case, query names with case, the first item of a name winning.
    static std::optional<PairingLink> parse(std::string_view url);
};

} // namespace lynt
