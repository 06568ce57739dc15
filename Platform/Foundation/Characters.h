#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// User-perceived characters (extended grapheme clusters) of UTF-8 text, as views into it:
// "e" plus a combining accent is one character, and so is CR LF. An ill-formed byte sequence
// becomes a character of its own; no byte is lost.
std::vector<std::string_view> characters(std::string_view utf8);

// Full Unicode case mapping, independent of the user's locale.
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);

} // namespace platform
