/*
 * Decides from the bytes of a numeric peer address whether it lies in one of the local ranges.
 * isLocal cuts the text down to the bare address, has inet_pton parse it as IPv4 and then as IPv6,
 * and compares the result with fixed prefixes. Plain IPv4 and IPv4-mapped IPv6 addresses both end
 * in isLocalIPv4. Text that neither parse accepts, such as a host name, gives false.
 */
#include "LyntKit/VNC/RFBTrustedNetwork.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace lynt::RFBTrustedNetwork {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

bool isLocal(std::optional<std::string_view> host) {
    if (!host) return false;
    std::string_view text = *host;
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (text.empty()) return false;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (const auto zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
    // inet_pton reads up to a terminating zero, which a string_view does not guarantee, hence the
    // copy.
    const std::string address(text);

    std::array<std::uint8_t, 4> v4{};
    if (inet_pton(AF_INET, address.c_str(), v4.data()) == 1) return isLocalIPv4(v4);
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, address.c_str(), v6.data()) != 1) return false;
    static constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (v6 == loopback) return true;
    if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return true; // fe80::/10
    if ((v6[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
    const bool mapped = std::all_of(v6.begin(), v6.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                        v6[10] == 0xFF && v6[11] == 0xFF;
    // Bytes 12 to 15 of a mapped address are the IPv4 address in network order, as isLocalIPv4
    // expects.
    return mapped && isLocalIPv4(BytesView(v6).subspan(12));
}

bool isLocalIPv4(BytesView a) {
    if (a.size() != 4) return false;
    return a[0] == 10 || a[0] == 127 || (a[0] == 100 && a[1] >= 64 && a[1] <= 127) ||
           (a[0] == 169 && a[1] == 254) || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) ||
           (a[0] == 192 && a[1] == 168);
}

} // namespace lynt::RFBTrustedNetwork
