#pragma once

#include "Platform/Media/SampleBuffer.h"

#include <cstdint>

struct AVCodecContext;

namespace platform {

// The one configuration of libx264 and libx265 that compression sessions use: real time,
// no B-frames, no lookahead (tune=zerolatency), keyframes only when forced or at the interval,
// forced keyframes as IDR frames, parameter sets in the global header only. H.264 is High
// profile with NV12 input, HEVC Main with planar 4:2:0 input. Time base: microseconds.
struct ZeroLatencyEncoder {
    VideoCodecType codec = VideoCodecType::h264;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double frameRate = 30;
    double keyFrameIntervalSeconds = 10;
    std::int64_t averageBitRate = 0; // 0: the encoder's constant-quality default
    bool prioritizeSpeed = true;

    // The opened encoder, or null when libavcodec refuses the settings. Free it with
    // avcodec_free_context.
    AVCodecContext* open() const;
};

} // namespace platform
