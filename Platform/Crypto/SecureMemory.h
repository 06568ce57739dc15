#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Overwrites memory with zeros in a way the compiler cannot drop as a dead store.
void secureWipe(void* data, std::size_t size);
inline void secureWipe(std::span<std::uint8_t> bytes) { secureWipe(bytes.data(), bytes.size()); }

// Compares in time that depends only on the lengths, never on where the contents differ.
bool constantTimeEqual(BytesView a, BytesView b);

} // namespace platform
