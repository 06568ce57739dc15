#pragma once

#include <exception>
#include <string>

namespace host {

// No compression session could be made for the stream.
class EncoderError : public std::exception {
public:
    enum class Kind { unavailable };

    static EncoderError unavailable() { return EncoderError(Kind::unavailable); }

    Kind kind() const { return kind_; }
    // The text the device's user sees.
    const char* what() const noexcept override;
    // The form for log lines: "unavailable".
    std::string description() const { return "unavailable"; }

    friend bool operator==(const EncoderError& a, const EncoderError& b) { return a.kind_ == b.kind_; }

private:
    explicit EncoderError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

} // namespace host
