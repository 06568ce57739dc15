#pragma once

#include "LyntKit/Wire/WireError.h"

#include <optional>
#include <ostream>

namespace lynt {
// Readable failure output for gtest.
inline void PrintTo(const WireError& error, std::ostream* out) {
    *out << "WireError(" << error.what();
    if (error.kind() == WireError::Kind::unknownType) *out << " 0x" << std::hex << int(error.type()) << std::dec;
    *out << ")";
}
} // namespace lynt

namespace testsupport {

// The WireError that `run` throws, or nothing when it returns.
template <class F>
std::optional<lynt::WireError> wireErrorOf(F&& run) {
    try {
        run();
    } catch (const lynt::WireError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace testsupport
