#include "Platform/Network/NetworkError.h"

#include <cstring>

namespace platform {

std::string NetworkError::description() const {
    char buffer[256];
    // GNU strerror_r returns the text, which need not be in the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return "POSIX " + std::to_string(code) + ": " + text;
}

} // namespace platform
