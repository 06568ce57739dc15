#include "LyntKit/Wire/Wire.h"

#include "LyntKit/Wire/ByteReader.h"
#include "LyntKit/Wire/ByteWriter.h"
#include "LyntKit/Wire/WireError.h"

#include <limits>

namespace lynt::Wire {

Bytes frame(BytesView body) {
    if (body.size() > std::numeric_limits<std::uint32_t>::max()) throw WireError::tooLarge();
    ByteWriter writer(body.size() + 4);
    writer.u32(static_cast<std::uint32_t>(body.size()));
    writer.bytes(body);
    return writer.take();
}

void writeOptionalPoint(const std::optional<NormalizedPoint>& point, ByteWriter& into) {
    if (!point) {
        into.u8(0);
        return;
    }
    into.u8(1);
    into.f32(point->x);
    into.f32(point->y);
}

std::optional<NormalizedPoint> readOptionalPoint(ByteReader& from) {
    if (from.u8() != 1) return std::nullopt;
    NormalizedPoint point;
    point.x = from.f32();
    point.y = from.f32();
    return point;
}

} // namespace lynt::Wire
