#pragma once

#include <exception>
#include <string>

namespace host {

// Why the session's virtual display could not be made or sized.
class DisplayError : public std::exception {
public:
    enum class Kind { unsupported, createFailed, applyFailed };

    static DisplayError unsupported() { return DisplayError(Kind::unsupported); }
    static DisplayError createFailed() { return DisplayError(Kind::createFailed); }
    static DisplayError applyFailed() { return DisplayError(Kind::applyFailed); }

    Kind kind() const { return kind_; }
    // The text the device's user sees.
    const char* what() const noexcept override;
    // The form for log lines: the case's name.
    std::string description() const;

    friend bool operator==(const DisplayError& a, const DisplayError& b) { return a.kind_ == b.kind_; }

private:
    explicit DisplayError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

} // namespace host
