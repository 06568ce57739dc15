#pragma once

#include <exception>

namespace lynt {

// The failure of a CPace exchange: a share or shared point that is all zero (a low-order point).
class CPaceError : public std::exception {
public:
    enum class Code { invalidPoint };

    static const CPaceError invalidPoint;

    explicit CPaceError(Code code) : code_(code) {}

    Code code() const { return code_; }
    const char* what() const noexcept override { return "cpace: invalid point"; }

    friend bool operator==(const CPaceError& a, const CPaceError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

inline const CPaceError CPaceError::invalidPoint{CPaceError::Code::invalidPoint};

} // namespace lynt
