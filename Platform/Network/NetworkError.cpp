#include "Platform/Network/NetworkError.h"

#include <cstring>

namespace platform {

std::string NetworkError::localizedDescription() const {
    char buffer[256];
    // GNU strerror_r returns the text, which need not be in the buffer.
    return ::strerror_r(code, buffer, sizeof buffer);
}

std::string NetworkError::description() const { return "POSIX " + std::to_string(code) + ": " + localizedDescription(); }

} // namespace platform
