/*
 * Decodes the host's video stream in software and measures how close two pictures are. format
 * stores parameter sets, and decode puts them before a keyframe, turns length prefixes into start
 * codes and gives the decoder one packet per frame. pictureOf and planesOf bring the decoder's
 * planar output and an NV12 source buffer into the same packed layout, so psnr can compare them
 * sample by sample.
 */
#include "Tests/Support/StreamDecoder.h"

#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace testsupport {

StreamDecoder::StreamDecoder(lynt::VideoCodec codec) {
    const AVCodec* decoder =
        avcodec_find_decoder(codec == lynt::VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!decoder) throw std::runtime_error("no decoder");
    context_ = avcodec_alloc_context3(decoder);
    // Frame threading would hold pictures back for several packets, while decode asks for one
    // right after each packet.
    context_->thread_count = 1;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context_, decoder, nullptr) != 0) throw std::runtime_error("decoder does not open");
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
}

StreamDecoder::~StreamDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

void StreamDecoder::format(const lynt::VideoFormat& format) { parameterSets_ = format.parameterSets; }

std::optional<StreamDecoder::Picture> StreamDecoder::decode(const lynt::VideoFrame& frame) {
    lynt::Bytes bytes;
    if (frame.isKeyframe) {
        if (parameterSets_.empty()) return std::nullopt;
        for (const auto& set : parameterSets_) {
            bytes.insert(bytes.end(), {0, 0, 0, 1});
            bytes.insert(bytes.end(), set.begin(), set.end());
        }
    }
    if (!appendAnnexB(bytes, frame.data)) return std::nullopt;
    // The packet only borrows these bytes. Without a reference-counted buffer, libavcodec makes
    // its own copy on send, so the local vector may go afterwards.
    packet_->data = bytes.data();
    packet_->size = int(bytes.size());
    if (avcodec_send_packet(context_, packet_) != 0) return std::nullopt;
    if (avcodec_receive_frame(context_, frame_) != 0) return std::nullopt;
    Picture out = pictureOf(*frame_);
    av_frame_unref(frame_);
    return out;
}

StreamDecoder::Picture StreamDecoder::pictureOf(const AVFrame& frame) {
    Picture out{frame.width, frame.height, {}, {}, {}};
    auto copy = [&](std::vector<std::uint8_t>& into, int plane, int w, int h) {
        // linesize can exceed the visible width, so each row is copied on its own.
        for (int row = 0; row < h; ++row)
            into.insert(into.end(), frame.data[plane] + row * frame.linesize[plane],
                        frame.data[plane] + row * frame.linesize[plane] + w);
    };
    copy(out.y, 0, out.width, out.height);
    copy(out.cb, 1, out.width / 2, out.height / 2);
    copy(out.cr, 2, out.width / 2, out.height / 2);
    return out;
}

bool StreamDecoder::appendAnnexB(lynt::Bytes& out, const lynt::Bytes& prefixed) {
    std::size_t at = 0;
    while (at < prefixed.size()) {
        if (prefixed.size() - at < 4) return false;
        // The length is big-endian: 00 00 01 02 gives 258. A whole unit 00 00 00 02 AA BB comes
        // out as 00 00 00 01 AA BB.
        const std::size_t n = std::size_t(prefixed[at]) << 24 | std::size_t(prefixed[at + 1]) << 16 |
                              std::size_t(prefixed[at + 2]) << 8 | prefixed[at + 3];
        at += 4;
        // Comparing with the bytes left, rather than adding n to the position, cannot overflow.
        // Units appended before a bad one stay in out.
        if (n == 0 || n > prefixed.size() - at) return false;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), prefixed.begin() + std::ptrdiff_t(at), prefixed.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    return true;
}

StreamDecoder::Picture StreamDecoder::planesOf(const platform::PixelBuffer& p) {
    Picture out{p.width(), p.height(), {}, {}, {}};
    for (int row = 0; row < p.height(); ++row)
        out.y.insert(out.y.end(), p.plane(0) + row * p.bytesPerRow(0), p.plane(0) + row * p.bytesPerRow(0) + p.width());
    for (int row = 0; row < p.height() / 2; ++row) {
        const std::uint8_t* line = p.plane(1) + row * p.bytesPerRow(1);
        // NV12 interleaves chroma: a row U0 V0 U1 V1 of a picture 4 pixels wide gives U0 U1 to cb
        // and V0 V1 to cr.
        for (int x = 0; x < p.width(); x += 2) {
            out.cb.push_back(line[x]);
            out.cr.push_back(line[x + 1]);
        }
    }
    return out;
}

double StreamDecoder::psnr(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.y.size() != b.y.size() || a.cb.size() != b.cb.size())
        return 0;
    double squared = 0;
    std::size_t count = 0;
    using Plane = std::vector<std::uint8_t> Picture::*;
    for (Plane plane : {&Picture::y, &Picture::cb, &Picture::cr}) {
        const auto& x = a.*plane;
        const auto& y = b.*plane;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double d = double(x[i]) - double(y[i]);
            squared += d * d;
        }
        count += x.size();
    }
    const double mse = squared / double(count);
    // Equal pictures would divide by zero, so they get a fixed 99. A mean squared error of 1 gives
    // 10 * log10(65025), about 48.1 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace testsupport
