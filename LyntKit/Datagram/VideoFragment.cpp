#include "LyntKit/Datagram/VideoFragment.h"

#include "LyntKit/Wire/ByteReader.h"
#include "LyntKit/Wire/ByteWriter.h"
#include "LyntKit/Wire/WireError.h"

#include <algorithm>
#include <stdexcept>

namespace lynt {

Bytes VideoFragment::encoded() const {
    ByteWriter writer(headerBytes + payload.size());
    writer.u32(frameNumber);
    writer.u16(index);
    writer.u16(count);
    writer.boolean(isKeyframe);
    writer.u64(timestampMicros);
    writer.bytes(payload);
    return writer.take();
}

VideoFragment VideoFragment::decode(BytesView bytes) {
    ByteReader reader(bytes);
    VideoFragment fragment;
    fragment.frameNumber = reader.u32();
    fragment.index = reader.u16();
    fragment.count = reader.u16();
    fragment.isKeyframe = (reader.u8() & 1) != 0;
    fragment.timestampMicros = reader.u64();
    if (fragment.count == 0 || fragment.index >= fragment.count) {
        throw WireError::badPayload();
    }
    fragment.payload = reader.rest();
    return fragment;
}

std::vector<VideoFragment> VideoFragment::split(const VideoFrame& frame, std::size_t maxPayload) {
    if (maxPayload == 0) throw std::invalid_argument("fragments need room for a payload");
    const std::size_t size = frame.data.size();
    // Written so that a size near the top of size_t cannot overflow.
    const std::size_t count = std::max<std::size_t>(1, size / maxPayload + (size % maxPayload != 0));
    if (count > 65535) return {};

    std::vector<VideoFragment> fragments;
    fragments.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = i * maxPayload;
        const std::size_t end = std::min(size, begin + maxPayload);
        fragments.push_back(VideoFragment{
            frame.number,
            static_cast<std::uint16_t>(i),
            static_cast<std::uint16_t>(count),
            frame.isKeyframe,
            frame.timestampMicros,
            Bytes(frame.data.begin() + static_cast<std::ptrdiff_t>(begin),
                  frame.data.begin() + static_cast<std::ptrdiff_t>(end)),
        });
    }
    return fragments;
}

} // namespace lynt
