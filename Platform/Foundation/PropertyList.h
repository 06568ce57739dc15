#pragma once

#include "Platform/Foundation/Bytes.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// A property-list value (a stand-in for the platform's property-list serialisation), written as
// XML and read from XML or binary through libplist.
//
//   PropertyList::Dictionary request{{"MessageType", "Listen"}, {"kLibUSBMuxVersion", 3}};
//   std::optional<std::string> xml = PropertyList(request).xml();
//   std::optional<PropertyList> read = PropertyList::parse(bytes);
//   if (const auto* number = read->dictionary()->at("Number").integer()) ...
//
// Integers are 64-bit two's complement, as the library keeps them: a value above 2^63 - 1 reads
// as negative. Dates and UIDs are not represented and are left out when reading.
class PropertyList {
public:
    using Array = std::vector<PropertyList>;
    using Dictionary = std::map<std::string, PropertyList, std::less<>>;
    using Value = std::variant<bool, std::int64_t, double, std::string, Bytes, Array, Dictionary>;

    // Containers nest at most this deep when read; deeper input does not parse.
    static constexpr std::size_t maxDepth = 512;

    PropertyList(bool value) : value_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    PropertyList(T value) : value_(clamped(value)) {}
    PropertyList(double value) : value_(value) {}
    PropertyList(std::string value) : value_(std::move(value)) {}
    PropertyList(const char* value) : value_(std::string(value)) {}
    PropertyList(Bytes value) : value_(std::move(value)) {}
    PropertyList(Array value) : value_(std::move(value)) {}
    PropertyList(Dictionary value) : value_(std::move(value)) {}

    const Value& value() const { return value_; }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
    const double* real() const { return std::get_if<double>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Bytes* data() const { return std::get_if<Bytes>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }

    bool operator==(const PropertyList&) const = default;

    // The XML form; none when the value holds what the format cannot carry (a negative integer,
    // a non-finite real) or the library fails.
    std::optional<std::string> xml() const;

    // Reads an XML or binary property list; none when it is neither, is malformed, nests deeper
    // than maxDepth, or (binary) would expand its shared objects past a small multiple of its size.
    static std::optional<PropertyList> parse(BytesView data);

private:
    template <std::integral T>
    static std::int64_t clamped(T value) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (value > T(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
        }
        return std::int64_t(value);
    }

    Value value_;
};

} // namespace platform
