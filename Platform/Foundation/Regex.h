#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A pattern that does not compile, or a text the engine refuses (longer than it can index).
class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A regular expression in ICU syntax (look-around, inline flags, \b, \w and \d with their Unicode
// meanings), compiled once. One Regex may be used from any number of threads at the same time.
// Texts and results are UTF-8; ill-formed input bytes are read as U+FFFD.
class Regex {
public:
    // Throws RegexError when the pattern does not compile.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // Whether the pattern matches anywhere in the text.
    bool search(std::string_view text) const;

    // Every non-overlapping match replaced by the template, in which $n stands for the n-th captured
    // group and a backslash takes the next character literally.
    std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;

private:
    struct Compiled;
    std::unique_ptr<const Compiled> compiled_;
};

} // namespace platform
