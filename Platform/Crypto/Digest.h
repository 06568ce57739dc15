#pragma once

#include "Platform/Foundation/Bytes.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

// One-shot digests. The forms taking parts hash their concatenation without building it.
Sha256Digest sha256(BytesView data);
Sha256Digest sha256(std::initializer_list<BytesView> parts);
Sha512Digest sha512(BytesView data);
Sha512Digest sha512(std::initializer_list<BytesView> parts);

} // namespace platform
