#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace lynt {

class ByteWriter;

// One encoded sound packet. Its binary form is also the payload of the sound datagram.
struct AudioPacket {
    std::uint32_t sequence = 0;
    std::uint64_t timestampMicros = 0;
    Bytes data{};

    static constexpr std::size_t headerBytes = 12;

    // u32 sequence, u64 timestampMicros, then the data.
    Bytes encoded() const;
    void encode(ByteWriter& writer) const;
    // Needs the 12-byte header (else WireError::truncated); everything after it is the data.
    static AudioPacket decode(BytesView bytes);

    bool operator==(const AudioPacket&) const = default;
};

} // namespace lynt
