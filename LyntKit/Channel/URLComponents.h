#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lynt {

// One name=value pair of a URL query, percent-decoded. An item written without "=" has no
// value; "+" is a plus sign, never a space.
struct QueryItem {
    std::string name;
    std::optional<std::string> value;

    bool operator==(const QueryItem&) const = default;
};

// The parts of an absolute URL that links need: scheme, host and query, split as RFC 3986
// does. A "%" that does not start two hexadecimal digits stands for itself.
struct URLComponents {
    std::string scheme;
    std::string host;
    std::optional<std::string> query; // still percent-encoded; absent without "?"

    // Nothing without a scheme, for a port that is not a number, or for text that is not UTF-8.
    static std::optional<URLComponents> parse(std::string_view url);

    // The query's items in order; nothing when a decoded name or value is not UTF-8.
    std::optional<std::vector<QueryItem>> queryItems() const;

    // Percent-encodes everything but the unreserved characters, so the text reads back
    // unchanged as a query name or value.
    static std::string percentEncode(std::string_view text);
    static std::optional<std::string> percentDecode(std::string_view text);
};

} // namespace lynt
