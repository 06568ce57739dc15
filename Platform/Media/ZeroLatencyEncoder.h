#pragma once

#include "Platform/Media/HardwareEncoderProbe.h"
#include "Platform/Media/SampleBuffer.h"

#include <cstdint>
#include <optional>

struct AVCodecContext;

namespace platform {

// The two libx264 speed settings that keep the High profile. ultrafast alone falls back to
// Constrained Baseline, so its High variant turns the 8x8 transform back on; it keeps CAVLC,
// as CABAC would take back most of what ultrafast saves.
enum class SoftwareH264Preset { superfast, ultrafastHigh };

// The one configuration of the encoders that compression sessions use: real time, no B-frames,
// no lookahead, keyframes only when forced or at the interval, forced keyframes as IDR frames,
// parameter sets in the global header only. Time base: microseconds.
// Software: libx264 (High, NV12 input, tune=zerolatency with sliced threads) or libx265 (Main,
// planar 4:2:0 input). Hardware: h264_vaapi or hevc_vaapi on a DRM render node, fed VA
// surfaces holding NV12 pictures (the context's hw_frames_ctx).
struct ZeroLatencyEncoder {
    // Sliced threads of the software H.264 encoder: more slices cost compression and gain
    // little latency past this.
    static constexpr int kMaxSoftwareThreads = 4;
    // The largest picture rate (pixels a second) given to superfast, three quarters of what it
    // encodes on kMaxSoftwareThreads cores (Bench/SoftwarePreset.cpp); above it ultrafastHigh
    // serves, which holds 60 Hz at 2732x2048 where superfast does not.
    static constexpr double kSuperfastPixelRate = 2560.0 * 1440.0 * 60.0;

    VideoCodecType codec = VideoCodecType::h264;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double frameRate = 30;
    double keyFrameIntervalSeconds = 10;
    std::int64_t averageBitRate = 0; // 0: the encoder's constant-quality default
    bool prioritizeSpeed = true;
    // Hardware only: a constant bit rate over a short buffer.
    bool lowLatency = false;
    // None: software. Otherwise the VA-API device to encode on.
    std::optional<HardwareEncoderDevice> device;
    // Software H.264 with prioritizeSpeed; none: the one for the size and rate.
    std::optional<SoftwareH264Preset> h264Preset;

    static SoftwareH264Preset presetFor(std::int32_t width, std::int32_t height, double frameRate);

    // The opened encoder, or null when libavcodec refuses the settings or the device does not
    // open. Free it with avcodec_free_context.
    AVCodecContext* open() const;

    // x264 and x265 make their picture buffers as pictures need them, and x264 asks for huge
    // pages for them: the first inter picture after a keyframe waited 25-40 ms at 2560x1440 for
    // the kernel to find and clear them, against 6 ms for the next. This gives a software encoder
    // a few grey pictures, each unlike the last, with times before any real one's, and throws
    // their output away. The next picture must then be a keyframe, so
    // that none of them is referred to. False when the encoder failed on them.
    static bool warmUp(AVCodecContext* c);

private:
    AVCodecContext* openSoftware() const;
    AVCodecContext* openHardware() const;
};

} // namespace platform
