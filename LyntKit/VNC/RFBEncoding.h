#pragma once

#include <cstdint>
#include <string>
#include <vector>

// RFB encoding and pseudo-encoding numbers.
namespace lynt::RFBEncoding {

inline constexpr std::int32_t raw = 0;
inline constexpr std::int32_t copyRect = 1;
inline constexpr std::int32_t zrle = 16;
inline constexpr std::int32_t desktopSize = -223;
inline constexpr std::int32_t lastRect = -224;

// The recommended SetEncodings list: ZRLE, CopyRect, Raw, DesktopSize, LastRect.
inline const std::vector<std::int32_t> preferred = {zrle, copyRect, raw, desktopSize, lastRect};

// The compression-level pseudo-encoding for a level, clamped into 0...9 (-256 ... -247).
std::int32_t compressLevel(int level);

// "ZRLE", "Raw", ... for the known numbers, "encoding N" for any other.
std::string name(std::int32_t encoding);

} // namespace lynt::RFBEncoding
