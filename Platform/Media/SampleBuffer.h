#pragma once

#include "Platform/Foundation/Bytes.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

using MediaStatus = std::int32_t;
inline constexpr MediaStatus kMediaNoError = 0;
// Returned by format-description accessors that do not apply or are out of range.
inline constexpr MediaStatus kFormatDescriptionError = -12710;

enum class VideoCodecType : std::uint32_t {
    h264 = 0x61766331, // 'avc1'
    hevc = 0x68766331, // 'hvc1'
};

// What a compressed video stream needs besides its frames: codec, size and parameter sets
// (H.264: SPS, PPS; HEVC: VPS, SPS, PPS), each a raw NAL unit without start code or length.
struct VideoFormatDescription {
    VideoCodecType codecType = VideoCodecType::h264;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Bytes> parameterSets;

    // The parameter set at index, and how many there are. Fails for the other codec's accessor
    // and for an index out of range (index 0 of an empty list still reports the count).
    MediaStatus h264ParameterSetAtIndex(std::size_t index, BytesView* set, std::size_t* count) const;
    MediaStatus hevcParameterSetAtIndex(std::size_t index, BytesView* set, std::size_t* count) const;

private:
    MediaStatus parameterSetAtIndex(VideoCodecType wanted, std::size_t index, BytesView* set,
                                    std::size_t* count) const;
};

// Per-sample attachment dictionary; absent keys are absent.
struct SampleAttachments {
    std::optional<std::int64_t> frameStatus; // capture frame status, 0 = complete
    std::optional<bool> notSync;             // compressed sample is not a sync (key) frame
};

// A media sample: a captured image or a compressed frame, with its time and attachments.
struct SampleBuffer {
    bool dataReady = true;
    std::optional<std::vector<SampleAttachments>> attachments;
    PixelBufferRef imageBuffer;
    MediaTime presentationTime;
    std::shared_ptr<const VideoFormatDescription> formatDescription;
    std::optional<Bytes> dataBuffer; // compressed bytes; none when the sample carries none
};

using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

} // namespace platform
