#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace lynt {

// The one-byte enumerations of the wire list their contiguous raw values here,
// so every one of them converts the same way.
template <class E>
struct WireEnumRange;

template <class E>
concept WireEnum = std::is_enum_v<E> && requires {
    { WireEnumRange<E>::first } -> std::convertible_to<E>;
    { WireEnumRange<E>::last } -> std::convertible_to<E>;
};

template <WireEnum E>
constexpr std::uint8_t rawValue(E value) {
    return static_cast<std::uint8_t>(value);
}

// The case with this raw value, or nothing when the value is outside the enumeration.
template <WireEnum E>
constexpr std::optional<E> fromRaw(std::uint8_t raw) {
    if (raw < rawValue(WireEnumRange<E>::first) || raw > rawValue(WireEnumRange<E>::last)) return std::nullopt;
    return static_cast<E>(raw);
}

} // namespace lynt
