#include "Platform/Foundation/Characters.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

// ICU indexes text with 32-bit offsets.
void checkLength(std::string_view utf8) {
    if (utf8.size() > std::size_t(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("text too long for ICU");
    }
}

icu::UnicodeString unicode(std::string_view utf8) {
    checkLength(utf8);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), std::int32_t(utf8.size())));
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

} // namespace

std::vector<std::string_view> characters(std::string_view utf8) {
    std::vector<std::string_view> result;
    if (utf8.empty()) {
        return result;
    }
    checkLength(utf8);
    // Making an iterator loads and clones the rules; one per thread is reused.
    thread_local std::unique_ptr<icu::BreakIterator> breaks;
    UErrorCode status = U_ZERO_ERROR;
    if (!breaks) {
        breaks.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }
    std::unique_ptr<UText, UTextCloser> text(
        utext_openUTF8(nullptr, utf8.data(), std::int64_t(utf8.size()), &status));
    // Guards the iterator too: if its creation failed, breaks is null and the error path below is
    // taken.
    if (U_SUCCESS(status)) {
        breaks->setText(text.get(), status);
    }
    if (U_FAILURE(status)) {
        // Dropped so that the next call on this thread starts with a new iterator.
        breaks.reset();
        throw std::runtime_error(std::string("character segmentation unavailable: ") + u_errorName(status));
    }
    // Break positions are byte offsets into the UTF-8 text.
    for (std::int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        // For "e" plus U+0301 the boundaries are 0 and 3, giving one view of three bytes.
        result.push_back(utf8.substr(std::size_t(start), std::size_t(end - start)));
    }
    return result;
}

std::vector<char32_t> codePoints(std::u16string_view utf16) {
    std::vector<char32_t> points;
    for (std::size_t index = 0; index < utf16.size();) {
        UChar32 c;
        U16_NEXT(utf16.data(), index, utf16.size(), c);
        if (!U_IS_SURROGATE(c)) points.push_back(char32_t(c));
    }
    return points;
}

std::vector<char32_t> codePoints(std::string_view utf8) {
    checkLength(utf8);
    std::vector<char32_t> points;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = std::int32_t(utf8.size());
    for (std::int32_t index = 0; index < length;) {
        UChar32 c;
        U8_NEXT(bytes, index, length, c);
        if (c >= 0) points.push_back(char32_t(c));
    }
    return points;
}

std::string fromCodePoints(const std::vector<char32_t>& points) {
    std::string out;
    for (char32_t c : points) {
        if (c > 0x10FFFF || U_IS_SURROGATE(c)) continue;
        char bytes[U8_MAX_LENGTH];
        std::int32_t length = 0;
        U8_APPEND_UNSAFE(bytes, length, UChar32(c));
        out.append(bytes, std::size_t(length));
    }
    return out;
}

std::string lowercased(std::string_view utf8) {
    std::string result;
    unicode(utf8).toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

// The number of characters may change: the German sharp s becomes "SS".
std::string uppercased(std::string_view utf8) {
    std::string result;
    unicode(utf8).toUpper(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

} // namespace platform
