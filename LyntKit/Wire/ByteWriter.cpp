#include "LyntKit/Wire/ByteWriter.h"

#include "LyntKit/Wire/WireError.h"

#include <limits>

namespace lynt {

void ByteWriter::blob16(BytesView value) {
    if (value.size() > std::numeric_limits<std::uint16_t>::max()) throw WireError::tooLarge();
    u16(static_cast<std::uint16_t>(value.size()));
    bytes(value);
}

} // namespace lynt
