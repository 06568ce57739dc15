#pragma once

#include "Platform/Foundation/Bytes.h"

#include <string>
#include <string_view>

namespace platform::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValid(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence replaced by one U+FFFD. A sequence ends at its
// maximal subpart: the longest prefix that could still begin a well-formed character.
std::string decode(std::string_view bytes);
std::string decode(BytesView bytes);

} // namespace platform::utf8
