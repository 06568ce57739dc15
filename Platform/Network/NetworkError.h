#pragma once

#include <string>

namespace platform {

// A failure of a connection or listener: a POSIX error code (ECONNRESET, ETIMEDOUT, EADDRINUSE, ...).
struct NetworkError {
    int code = 0;

    bool operator==(const NetworkError&) const = default;
    // "POSIX 104: Connection reset by peer"
    std::string description() const;
    // The system's text alone, for people: "Address already in use"
    std::string localizedDescription() const;
};

} // namespace platform
