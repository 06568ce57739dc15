#pragma once

#include "LyntKit/Wire/InputTypes.h"
#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <optional>

namespace lynt {

class ByteReader;
class ByteWriter;

// Framing of control messages: a u32 big-endian body length, then the body.
namespace Wire {

// The largest frame body a receiver accepts after the handshake (32 MiB).
inline constexpr std::size_t maxFrameBytes = 33554432;

// The body with its length in front. Does not enforce maxFrameBytes (the receiver does);
// a body longer than 4294967295 bytes throws WireError::tooLarge instead of wrapping the length.
Bytes frame(BytesView body);

// One byte 0 when absent; else 1, then f32 x and f32 y.
void writeOptionalPoint(const std::optional<NormalizedPoint>& point, ByteWriter& into);

// A flag byte of exactly 1 means a point follows; any other value means none.
std::optional<NormalizedPoint> readOptionalPoint(ByteReader& from);

} // namespace Wire

} // namespace lynt
