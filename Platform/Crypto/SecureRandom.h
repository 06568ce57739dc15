#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Fills the buffer from the operating system's cryptographically secure generator. There is no
// recoverable failure: when the generator fails the process aborts, so no caller ever sees a
// partial or predictable result.
void fillSecureRandom(std::span<std::uint8_t> out);

// That many secure random bytes.
Bytes secureRandomBytes(std::size_t count);

} // namespace platform
