/*
 * Wraps ICU regular expressions behind UTF-8 strings. The constructor compiles the pattern once,
 * and each search or replacement converts its text to UTF-16, runs a fresh matcher over it and
 * turns a failed ICU status into a RegexError.
 */
#include "Platform/Foundation/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <climits>

namespace platform {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// UTF-8 never yields more UTF-16 units than it has bytes, so the byte limit of 1073741823 also
// bounds the converted length. Ill-formed bytes become U+FFFD.
icu::UnicodeString toUnicode(std::string_view text) {
    // The engine indexes UTF-16 units with 32-bit integers.
    if (text.size() > std::size_t(INT32_MAX) / 2) throw RegexError("text too long for the regular-expression engine");
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

void check(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) throw RegexError(std::string(what) + ": " + u_errorName(status));
}

// Matchers keep per-match state, so each call makes its own; the compiled pattern is shared.
std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    // ICU calls do nothing when handed a failed status, so it has to start clear. The matcher
    // refers to the text without copying it, so callers keep their converted input alive while
    // they use it.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    check(status, "regular expression matcher");
    return matcher;
}

} // namespace

Regex::Regex(std::string_view pattern) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    auto compiled = std::make_unique<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(toUnicode(pattern), 0, where, status));
    if (U_FAILURE(status)) {
        throw RegexError("regular expression does not compile at offset " + std::to_string(where.offset) + ": " +
                         u_errorName(status));
    }
    compiled_ = std::move(compiled);
}

// A moved-from Regex has no compiled pattern and must be assigned again before use.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::search(std::string_view text) const {
    const icu::UnicodeString input = toUnicode(text);
    const auto matcher = matcherFor(*compiled_->pattern, input);
    UErrorCode status = U_ZERO_ERROR;
    // Finds a match anywhere in the text, not just one covering all of it. An engine failure also
    // returns false, so only the status check tells it from no match.
    const bool found = matcher->find(0, status);
    check(status, "regular expression search");
    return found;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
    const icu::UnicodeString input = toUnicode(text);
    const auto matcher = matcherFor(*compiled_->pattern, input);
    UErrorCode status = U_ZERO_ERROR;
    // The template may refer to groups: pattern (a)(b) with template $2$1 turns xab into xba. A
    // reference to a missing group throws RegexError.
    const icu::UnicodeString result = matcher->replaceAll(toUnicode(replacementTemplate), status);
    check(status, "regular expression replacement");
    return toUtf8(result);
}

} // namespace platform
