#pragma once

#include <cstddef>
#include <cstdint>

// Bounds on everything an RFB server may ask of the client, so a hostile or broken server
// cannot exhaust the device.
namespace lynt::RFBLimits {

inline constexpr int maxFramebufferSide = 8192;
inline constexpr std::int64_t maxFramebufferPixels = 37'748'736; // 6144 x 6144
inline constexpr std::size_t maxDesktopName = 65'536;
inline constexpr std::size_t maxReason = 65'536;
inline constexpr std::size_t maxCutText = 1'048'576;
inline constexpr int maxRectsPerUpdate = 100'000;
inline constexpr std::int64_t maxCompressedRect = 268'435'456;
inline constexpr std::size_t maxRead = 1'048'576;
inline constexpr std::size_t maxBuffered = 4'194'304;
// Compressed ZRLE data and skipped payloads are pulled from the reader in pieces of this size.
inline constexpr std::size_t zrlePiece = 65'536;
// One update may draw at most this many times the framebuffer area.
inline constexpr std::int64_t maxWorkFactor = 4;
// Framebuffer size changes per connection; a DesktopSize that repeats the current size is none.
inline constexpr int maxResizesPerSession = 8;

} // namespace lynt::RFBLimits
