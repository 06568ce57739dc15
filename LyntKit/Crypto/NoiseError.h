/*
 * Provides one exception type whose identity is its code, with a ready-made constant for each
 * failure. Throwing a constant throws a copy, so handlers compare by value rather than by address.
 */
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace lynt {

// The failures of the Noise cipher states, the handshake and the datagram cipher. Compare with
// the constants: `catch (const NoiseError& e) { if (e == NoiseError::decryptFailed) ... }`.
class NoiseError : public std::exception {
public:
    enum class Code { decryptFailed, badMessage, wrongState, missingPSK, nonceExhausted };

    // Only declared here, since the class is still incomplete at this point; the inline
    // definitions follow it.
    static const NoiseError decryptFailed;
    static const NoiseError badMessage;
    static const NoiseError wrongState;
    static const NoiseError missingPSK;
    static const NoiseError nonceExhausted;

    explicit NoiseError(Code code) : code_(code) {}

    Code code() const { return code_; }
    const char* what() const noexcept override;

    friend bool operator==(const NoiseError& a, const NoiseError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

// Being inline, these definitions can sit in a header included by several translation units
// without breaking the one-definition rule.
inline const NoiseError NoiseError::decryptFailed{NoiseError::Code::decryptFailed};
inline const NoiseError NoiseError::badMessage{NoiseError::Code::badMessage};
inline const NoiseError NoiseError::wrongState{NoiseError::Code::wrongState};
inline const NoiseError NoiseError::missingPSK{NoiseError::Code::missingPSK};
inline const NoiseError NoiseError::nonceExhausted{NoiseError::Code::nonceExhausted};

} // namespace lynt

// Hashes only the code, the same field operator== compares, so equal errors hash equally in
// unordered containers.
template <>
struct std::hash<lynt::NoiseError> {
    std::size_t operator()(const lynt::NoiseError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.code()));
    }
};
