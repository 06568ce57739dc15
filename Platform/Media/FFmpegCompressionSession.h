#pragma once

#include "Platform/Media/CompressionSession.h"
#include "Platform/Media/HardwareEncoderProbe.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// A compression session over libavcodec, always with zero-latency settings: no B-frames, no
// lookahead, one output per accepted frame. Software: libx264 (H.264, NV12 input) or libx265
// (HEVC, planar 4:2:0 input converted from NV12). Hardware: h264_vaapi or hevc_vaapi on a DRM
// render node, the NV12 pictures uploaded to VA surfaces. Forced keyframes are IDR frames.
// Outputs are 4-byte length-prefixed NAL units without parameter sets; the parameter sets come
// from the encoder's global header and travel in the format description. Encoding and output
// run on the session's own thread.
class FFmpegCompressionSession final : public CompressionSession {
public:
    static constexpr int kMinDimension = 64;
    static constexpr int kMaxDimension = 8192;
    static constexpr double kMaxFrameRate = 1000.0;
    static constexpr std::int64_t kMaxBitRate = 1'000'000'000;

    // Fails with parameterError for a size the encoders refuse (not even, below kMinDimension
    // or above kMaxDimension) and encoderNotFound when libavcodec lacks the encoder.
    // device none: software; otherwise VA-API on that device, opened when prepared.
    static MediaStatus make(std::int32_t width, std::int32_t height, VideoCodecType codec,
                            std::shared_ptr<CompressionSession>& session,
                            std::optional<HardwareEncoderDevice> device = std::nullopt,
                            bool lowLatencyRateControl = false);

    ~FFmpegCompressionSession() override;

    MediaStatus setProperty(CompressionProperty key, PropertyValue value) override;
    MediaStatus copyProperty(CompressionProperty key, PropertyValue& value) const override;
    // Opens the encoder; fails with parameterError for a frame rate, bit rate or key-frame
    // interval it cannot use (zero, negative, not finite or huge).
    MediaStatus prepareToEncodeFrames() override;
    MediaStatus encodeFrame(PixelBufferRef image, MediaTime presentationTime, MediaTime duration,
                            std::optional<EncodeFrameOptions> options, CompressionOutputHandler handler) override;
    void invalidate() override;

private:
    struct Settings {
        bool realTime = false;
        ProfileLevel profile = ProfileLevel::h264HighAuto;
        std::optional<std::int64_t> averageBitRate;
        std::optional<double> expectedFrameRate;
        std::optional<double> maxKeyFrameIntervalDuration;
        bool prioritizeSpeed = false;
    };
    struct Worker;

    FFmpegCompressionSession(std::int32_t width, std::int32_t height, VideoCodecType codec,
                             std::optional<HardwareEncoderDevice> device, bool lowLatencyRateControl);

    std::int32_t width_;
    std::int32_t height_;
    VideoCodecType codec_;
    std::optional<HardwareEncoderDevice> device_;
    bool lowLatencyRateControl_;
    Settings settings_;
    std::atomic<bool> invalidated_{false};
    bool hasQueued_ = false;
    std::int64_t lastQueuedMicros_ = 0;
    std::shared_ptr<Worker> worker_;
};

} // namespace platform
