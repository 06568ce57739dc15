#pragma once

#include "Platform/Foundation/Bytes.h"

#include <array>
#include <cstdint>

namespace platform {

using Md5Digest = std::array<std::uint8_t, 16>;

// MD5, only where a legacy protocol fixes it (the Apple Remote Desktop login's key); broken as a
// general-purpose hash.
Md5Digest md5(BytesView data);

} // namespace platform
