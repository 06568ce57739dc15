#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstddef>

namespace lynt {

// The shared library's one source of random bytes: the system's secure generator. Never fails;
// the process ends if the generator does.
Bytes randomBytes(std::size_t count);

} // namespace lynt
