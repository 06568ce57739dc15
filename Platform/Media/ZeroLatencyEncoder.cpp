#include "Platform/Media/ZeroLatencyEncoder.h"

#include <algorithm>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace platform {

namespace {
constexpr int kMaxGop = 100'000;
}

AVCodecContext* ZeroLatencyEncoder::open() const {
    static std::once_flag quiet;
    // libx264 and libavcodec announce their settings at info level on every open.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    const bool hevc = codec == VideoCodecType::hevc;
    const AVCodec* encoder = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!encoder) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    if (!c) return nullptr;
    c->width = width;
    c->height = height;
    c->pix_fmt = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
    c->time_base = AVRational{1, 1'000'000};
    c->framerate = av_d2q(frameRate, 1'000'000);
    c->bit_rate = averageBitRate;
    c->gop_size = int(std::llround(std::clamp(keyFrameIntervalSeconds * frameRate, 1.0, double(kMaxGop))));
    c->max_b_frames = 0;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;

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
        // ultrafast would fall back to Constrained Baseline; superfast keeps High.
        av_dict_set(&options, "preset", prioritizeSpeed ? "superfast" : "veryfast", 0);
        av_dict_set(&options, "profile", "high", 0);
        av_dict_set(&options, "x264-params", "scenecut=0", 0);
    }
    int opened = avcodec_open2(c, encoder, &options);
    av_dict_free(&options);
    if (opened < 0) avcodec_free_context(&c);
    return c;
}

} // namespace platform
