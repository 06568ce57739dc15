#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// Owned bytes and a read-only view of bytes: the currency of every binary interface.
using Bytes = std::vector<std::uint8_t>;
using BytesView = std::span<const std::uint8_t>;

inline BytesView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace platform

namespace lynt {
using platform::Bytes;
using platform::BytesView;
} // namespace lynt
