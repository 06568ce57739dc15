#include "LyntKit/Channel/PairingLink.h"

#include "LyntKit/Channel/PairingCode.h"
#include "LyntKit/Channel/URLComponents.h"

#include <algorithm>
#include <vector>

namespace lynt {
namespace {

constexpr std::uint16_t kDefaultPort = 7790;
constexpr std::string_view kProtocolVersion = "2";

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// Present with a value; an item without "=" counts as having none.
std::optional<std::string> valueOf(const std::vector<QueryItem>& items, std::string_view name) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const QueryItem& item) { return item.name == name; });
    if (it == items.end()) return std::nullopt;
    return it->value;
}

// An optional sign, then decimal digits, within 0 to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint32_t(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return std::uint16_t(value);
}

} // namespace

std::string PairingLink::url() const {
    std::string link = "lynt://pair?v=" + std::string(kProtocolVersion);
    const auto add = [&](std::string_view name, std::string_view value) {
        link += '&';
        link += name;
        link += '=';
        link += URLComponents::percentEncode(value);
    };
    add("id", hostID);
    add("name", hostName);
    add("code", code);
    add("port", std::to_string(port));
    if (address && !address->empty()) add("addr", *address);
    return link;
}

std::optional<PairingLink> PairingLink::parse(std::string_view url) {
    const auto parts = URLComponents::parse(url);
    if (!parts || lowercased(parts->scheme) != "lynt" || lowercased(parts->host) != "pair" || !parts->query) {
        return std::nullopt;
    }
    const auto items = parts->queryItems();
    if (!items) return std::nullopt;

    PairingLink link;
    auto id = valueOf(*items, "id");
    if (!id || id->empty()) return std::nullopt;
    link.hostID = std::move(*id);

    const auto code = valueOf(*items, "code");
    auto normalized = code ? PairingCode::normalized(*code) : std::nullopt;
    if (!normalized) return std::nullopt;
    link.code = std::move(*normalized);

    link.hostName = valueOf(*items, "name").value_or("Mac");
    const auto port = valueOf(*items, "port");
    link.port = (port ? parsePort(*port) : std::nullopt).value_or(kDefaultPort);
    link.address = valueOf(*items, "addr");
    return link;
}

} // namespace lynt
