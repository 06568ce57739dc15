#pragma once

#include "Host/Encode/EncoderError.h"
#include "LyntKit/Wire/MediaTypes.h"
#include "Platform/Media/CompressionSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace host {

// One of the codec and wish combinations tried, in order, when an encoder is made.
struct EncoderCandidate {
    lynt::VideoCodec codec;
    bool lowLatency;
    bool hardware;

    friend bool operator==(const EncoderCandidate&, const EncoderCandidate&) = default;
};

// Compresses captured pictures to HEVC or H.264 and hands out the stream's format (at every
// keyframe) and its frames. encode() and forceKeyframe belong to the session's video queue;
// onFormat, onFrame and onDrop run on the compression session's own thread and must move
// their work where it belongs. Set the callbacks before the first encode().
class VideoEncoder : public std::enable_shared_from_this<VideoEncoder> {
public:
    // Throws EncoderError::unavailable when no candidate can be made, also for sizes, rates and
    // bit rates the encoders refuse (width and height must fit in 32 bits, fps too).
    static std::shared_ptr<VideoEncoder> make(std::int64_t width, std::int64_t height, std::int64_t fps,
                                              std::int64_t bitrate, bool preferHEVC,
                                              std::shared_ptr<platform::CompressionSessionFactory> factory =
                                                  platform::systemCompressionSessionFactory());
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    static std::vector<EncoderCandidate> candidates(bool preferHEVC);

    lynt::VideoCodec codec() const { return codec_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    // Whether a hardware encoder really encodes, as the compression session reports it.
    bool isHardware() const { return isHardware_; }

    std::function<void(const lynt::VideoFormat&)> onFormat;
    std::function<void(lynt::VideoFrame)> onFrame;
    std::function<void()> onDrop;

    // The next submitted picture is forced to be a keyframe. True at creation.
    bool forceKeyframe = true;

    // True when the compression session took the picture. Presentation times are made to
    // increase by at least 1 ms.
    bool encode(platform::PixelBufferRef imageBuffer, platform::MediaTime pts);
    // Ends the compression session at once: no callback runs after it returns.
    void invalidate();

    static std::vector<lynt::Bytes> parameterSets(const platform::VideoFormatDescription& format,
                                                  lynt::VideoCodec codec);

private:
    VideoEncoder() = default;
    void emit(const platform::SampleBuffer& sample, std::uint64_t micros);

    lynt::VideoCodec codec_ = lynt::VideoCodec::h264;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    bool isHardware_ = false;
    std::shared_ptr<platform::CompressionSession> session_;
    platform::MediaTime lastPTS_ = platform::MediaTime::invalid();
};

} // namespace host
