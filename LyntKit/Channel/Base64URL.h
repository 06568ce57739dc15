#pragma once

#include "Platform/Foundation/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace lynt::base64url {

// Base64url: the standard alphabet with "-" for "+" and "_" for "/", without "=" padding.
std::string encode(BytesView bytes);

// Padding is optional; nothing for text that is not base64 after the alphabet is mapped back.
std::optional<Bytes> decode(std::string_view text);

} // namespace lynt::base64url
