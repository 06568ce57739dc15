#pragma once

#include "LyntKit/Wire/MediaTypes.h"
#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lynt {

// One slice of an encoded picture, the payload of a videoFragment datagram: frame number (u32),
// index (u16), count (u16), keyframe flag (u8), timestamp in microseconds (u64), then the slice.
struct VideoFragment {
    static constexpr std::size_t headerBytes = 17;

    std::uint32_t frameNumber = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    bool isKeyframe = false;
    std::uint64_t timestampMicros = 0;
    Bytes payload;

    Bytes encoded() const;
    // WireError::truncated for fewer than 17 header bytes, WireError::badPayload when count is 0
    // or index is not below it. Only the flag byte's lowest bit counts.
    static VideoFragment decode(BytesView bytes);

    // Slices of at most maxPayload (> 0) bytes, in order; an empty frame gives one empty fragment.
    // A frame needing 65536 or more fragments gives none.
    static std::vector<VideoFragment> split(const VideoFrame& frame, std::size_t maxPayload);

    bool operator==(const VideoFragment&) const = default;
};

} // namespace lynt
