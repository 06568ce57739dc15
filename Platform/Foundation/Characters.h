#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// User-perceived characters (extended grapheme clusters) of UTF-8 text, as views into it:
// "e" plus a combining accent is one character, and so is CR LF. An ill-formed byte sequence
// becomes a character of its own; no byte is lost.
std::vector<std::string_view> characters(std::string_view utf8);

// The code points of UTF-16 text; an unpaired surrogate is left out.
std::vector<char32_t> codePoints(std::u16string_view utf16);
// The code points of UTF-8 text; an ill-formed sequence is left out.
std::vector<char32_t> codePoints(std::string_view utf8);
// Code points as UTF-8; a surrogate or a value past U+10FFFF is left out.
std::string fromCodePoints(const std::vector<char32_t>& points);

// Full Unicode case mapping, independent of the user's locale.
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);

} // namespace platform
