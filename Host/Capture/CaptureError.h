#pragma once

#include <exception>
#include <string>

namespace host {

// The display to capture did not show up in the capture framework's content.
class CaptureError : public std::exception {
public:
    enum class Kind { displayNotFound };

    static CaptureError displayNotFound() { return CaptureError(Kind::displayNotFound); }

    Kind kind() const { return kind_; }
    // The text the device's user sees.
    const char* what() const noexcept override;
    // The form for log lines: "displayNotFound".
    std::string description() const { return "displayNotFound"; }

    friend bool operator==(const CaptureError& a, const CaptureError& b) { return a.kind_ == b.kind_; }

private:
    explicit CaptureError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

} // namespace host
