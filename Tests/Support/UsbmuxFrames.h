#pragma once

#include "Platform/Foundation/Bytes.h"
#include "Platform/Foundation/PropertyList.h"

#include <array>
#include <cstdint>
#include <optional>

namespace testsupport {

// The usbmux daemon's framing, written out independently of the host's encoder: four
// little-endian words (total length, 1, 8, 1) and the body. `announcedLength` overrides the
// first word.
platform::Bytes usbmuxFrame(platform::BytesView body, std::optional<std::uint32_t> announcedLength = std::nullopt);
// A message with an XML property-list body.
platform::Bytes usbmuxMessage(const platform::PropertyList::Dictionary& body);
// The four header words of a frame of at least 16 bytes.
std::array<std::uint32_t, 4> usbmuxHeaderWords(platform::BytesView frame);

} // namespace testsupport
