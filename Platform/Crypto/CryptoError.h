#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A failure of the crypto primitives themselves: a key or nonce of the wrong size, or the
// library refusing an operation. Authentication failures are not errors of this kind; the
// calls that can fail to authenticate say so in their result.
class CryptoError : public std::runtime_error {
public:
    explicit CryptoError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace platform
