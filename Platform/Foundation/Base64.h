#pragma once

#include "Platform/Foundation/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::base64 {

// Standard base64 (RFC 4648, section 4) with "=" padding.
std::string encode(BytesView bytes);

// Strict decoding: the length must be a multiple of four, padding is required, and any
// character outside the alphabet (white space included) or a non-zero padding bit refuses the text.
std::optional<Bytes> decode(std::string_view text);

} // namespace platform::base64
