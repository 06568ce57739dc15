#pragma once

#include "Platform/Foundation/Bytes.h"

#include <string>
#include <string_view>

namespace testsupport {

// Lower- or upper-case hex, no separators; throws std::invalid_argument on anything else.
platform::Bytes fromHex(std::string_view hex);
std::string toHex(platform::BytesView bytes);

} // namespace testsupport
