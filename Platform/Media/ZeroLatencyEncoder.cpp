#include "Platform/Media/ZeroLatencyEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace platform {

namespace {

constexpr int kMaxGop = 100'000;
// Pictures a software encoder is given before it is handed out: a keyframe and the inter
// pictures after it, until every picture buffer of its pool has been made and touched once.
constexpr int kWarmUpPictures = 3;

struct BufferUnref {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

void quietLibraries() {
    static std::once_flag quiet;
    // libx264 and libavcodec announce their settings at info level on every open.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

AVCodecContext* allocate(const ZeroLatencyEncoder& e, const AVCodec* encoder) {
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    if (!c) return nullptr;
    c->width = e.width;
    c->height = e.height;
    c->time_base = AVRational{1, 1'000'000};
    c->framerate = av_d2q(e.frameRate, 1'000'000);
    c->bit_rate = e.averageBitRate;
    c->gop_size = int(std::llround(std::clamp(e.keyFrameIntervalSeconds * e.frameRate, 1.0, double(kMaxGop))));
    c->max_b_frames = 0;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    return c;
}

AVCodecContext* openWith(AVCodecContext* c, const AVCodec* encoder, AVDictionary* options) {
    int opened = avcodec_open2(c, encoder, &options);
    av_dict_free(&options);
    if (opened < 0) avcodec_free_context(&c);
    return c;
}

} // namespace

SoftwareH264Preset ZeroLatencyEncoder::presetFor(std::int32_t width, std::int32_t height, double frameRate) {
    return double(width) * double(height) * frameRate <= kSuperfastPixelRate ? SoftwareH264Preset::superfast
                                                                             : SoftwareH264Preset::ultrafastHigh;
}

AVCodecContext* ZeroLatencyEncoder::open() const {
    quietLibraries();
    return device ? openHardware() : openSoftware();
}

AVCodecContext* ZeroLatencyEncoder::openSoftware() const {
    const bool hevc = codec == VideoCodecType::hevc;
    const AVCodec* encoder = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!encoder) return nullptr;
    AVCodecContext* c = allocate(*this, encoder);
    if (!c) return nullptr;
    c->pix_fmt = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    if (hevc) {
        av_dict_set(&options, "preset", prioritizeSpeed ? "ultrafast" : "superfast", 0);
        av_dict_set(&options, "profile", "main", 0);
        // info=0 keeps the encoder's version SEI out of the global header. x265 3.5 leaks its
        // SAO buffers on every close when SAO is off (as ultrafast has it), so it stays on.
        av_dict_set(&options, "x265-params", "scenecut=0:open-gop=0:info=0:sao=1:log-level=error", 0);
    } else {
        // Slices encode in parallel within the picture, so threads add no picture of delay.
        c->thread_type = FF_THREAD_SLICE;
        c->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(kMaxSoftwareThreads)));
        SoftwareH264Preset preset = h264Preset.value_or(presetFor(width, height, frameRate));
        const bool ultrafast = prioritizeSpeed && preset == SoftwareH264Preset::ultrafastHigh;
        av_dict_set(&options, "preset", !prioritizeSpeed ? "veryfast" : ultrafast ? "ultrafast" : "superfast", 0);
        av_dict_set(&options, "profile", "high", 0);
        av_dict_set(&options, "x264-params", ultrafast ? "scenecut=0:8x8dct=1" : "scenecut=0", 0);
    }
    return openWith(c, encoder, options);
}

AVCodecContext* ZeroLatencyEncoder::openHardware() const {
    const bool hevc = codec == VideoCodecType::hevc;
    const AVCodec* encoder = avcodec_find_encoder_by_name(hevc ? "hevc_vaapi" : "h264_vaapi");
    if (!encoder) return nullptr;
    AVBufferRef* created = nullptr;
    if (av_hwdevice_ctx_create(&created, AV_HWDEVICE_TYPE_VAAPI, device->renderNode.c_str(), nullptr, 0) < 0)
        return nullptr;
    BufferPtr vaapi(created);
    BufferPtr frames(av_hwframe_ctx_alloc(vaapi.get()));
    if (!frames) return nullptr;
    auto* surfaces = reinterpret_cast<AVHWFramesContext*>(frames->data);
    surfaces->format = AV_PIX_FMT_VAAPI;
    surfaces->sw_format = AV_PIX_FMT_NV12;
    surfaces->width = width;
    surfaces->height = height;
    surfaces->initial_pool_size = 0; // surfaces made as the encoder holds on to them
    if (av_hwframe_ctx_init(frames.get()) < 0) return nullptr;

    AVCodecContext* c = allocate(*this, encoder);
    if (!c) return nullptr;
    c->pix_fmt = AV_PIX_FMT_VAAPI;
    c->sw_pix_fmt = AV_PIX_FMT_NV12;
    c->hw_frames_ctx = av_buffer_ref(frames.get());
    // h264_vaapi flags High without B-frames as Constrained High (constraint sets 4 and 5), which
    // also decodes as High: one setting serves both profiles.
    c->profile = hevc ? FF_PROFILE_HEVC_MAIN : FF_PROFILE_H264_HIGH;
    if (averageBitRate > 0) {
        // Low latency: a constant rate over a quarter second, so no picture waits for room.
        c->rc_max_rate = lowLatency ? averageBitRate : averageBitRate * 3 / 2;
        c->rc_buffer_size = int(std::min<std::int64_t>(lowLatency ? averageBitRate / 4 : averageBitRate, INT32_MAX));
    }

    AVDictionary* options = nullptr;
    if (averageBitRate > 0) av_dict_set(&options, "rc_mode", lowLatency ? "CBR" : "VBR", 0);
    // One picture in flight: each one comes out before the next goes in.
    av_dict_set(&options, "async_depth", "1", 0);
    if (device->lowPowerOnly) av_dict_set(&options, "low_power", "1", 0);
    av_dict_set(&options, "idr_interval", "0", 0);
    av_dict_set(&options, "sei", "0", 0);
    av_dict_set(&options, "aud", "0", 0);
    return openWith(c, encoder, options);
}

bool ZeroLatencyEncoder::warmUp(AVCodecContext* c) {
    struct Free {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    std::unique_ptr<AVFrame, Free> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, Free> packet(av_packet_alloc());
    if (!frame || !packet) return false;
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    std::ptrdiff_t lines[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
    if (av_image_fill_black(frame->data, lines, c->pix_fmt, c->color_range, c->width, c->height) < 0) return false;
    for (int i = 0; i < kWarmUpPictures; ++i) {
        // Each grey differs from the last, so that the inter pictures code a change as a real
        // one does (pictures alike are skipped whole and leave the residual's buffers untouched).
        for (int row = 0; row < c->height; ++row)
            std::memset(frame->data[0] + std::ptrdiff_t(row) * frame->linesize[0], 16 + 64 * i, std::size_t(c->width));
        frame->pts = i - kWarmUpPictures;
        frame->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(c, frame.get()) < 0) return false;
        int received;
        while ((received = avcodec_receive_packet(c, packet.get())) == 0) av_packet_unref(packet.get());
        if (received != AVERROR(EAGAIN)) return false;
    }
    return true;
}

} // namespace platform
