#pragma once

#include "LyntKit/Wire/MediaTypes.h"
#include "Platform/Media/PixelBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace testsupport {

// The device's half of the picture: the host's `videoFormat` parameter sets and `videoFrame`
// payloads (length-prefixed NAL units) through libavcodec's decoder, one picture per frame.
class StreamDecoder {
public:
    // A decoded picture, each plane packed without row padding.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> y, cb, cr;
    };

    explicit StreamDecoder(lynt::VideoCodec codec);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Kept for the next keyframe, which it precedes on the wire.
    void format(const lynt::VideoFormat& format);
    // None when the frame does not decode (a keyframe without a format, bad lengths).
    std::optional<Picture> decode(const lynt::VideoFrame& frame);

    // The picture as the decoder's output packs it, for comparisons.
    static Picture planesOf(const platform::PixelBuffer& nv12);
    // A decoded 4:2:0 frame with its row padding dropped.
    static Picture pictureOf(const AVFrame& frame);
    // Appends length-prefixed NAL units as Annex B, each behind a 4-byte start code; false on a bad length.
    static bool appendAnnexB(lynt::Bytes& out, const lynt::Bytes& prefixed);
    // Peak signal-to-noise ratio over all three planes; 99 when equal, 0 when the sizes differ.
    static double psnr(const Picture& a, const Picture& b);

private:
    std::vector<lynt::Bytes> parameterSets_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

} // namespace testsupport
