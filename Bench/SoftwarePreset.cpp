// The software H.264 encoder's two High-profile speed settings on ZeroLatencyEncoder's sliced
// threads (at most 4 cores), at 1080p and at the iPad Pro's 2732x2048: encoded pictures a
// second when the encoder is fed back to back. The size threshold in
// ZeroLatencyEncoder::presetFor comes from these figures.
#include "Platform/Media/NalUnits.h"
#include "Platform/Media/ZeroLatencyEncoder.h"
#include "Platform/Sim/SimScreenCaptureRenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr int kPictures = 60;

using platform::SoftwareH264Preset;

int profileIdc(const AVCodecContext& c) {
    for (platform::BytesView nal :
         platform::NalUnits::splitAnnexB(platform::BytesView(c.extradata, std::size_t(c.extradata_size))))
        if (platform::NalUnits::type(platform::VideoCodecType::h264, nal) == 7 && nal.size() > 1) return nal[1];
    return 0;
}

void h264Preset(benchmark::State& state, int width, int height, SoftwareH264Preset preset) {
    std::vector<platform::PixelBufferRef> pictures;
    platform::SimCaptureScene scene{1366, 1024, {{120, 90, 700, 500, 40, 90, 200}, {760, 260, 480, 420, 220, 60, 40}}};
    for (int i = 0; i < kPictures; ++i) {
        pictures.push_back(platform::PixelBuffer::make(platform::PixelFormat::nv12VideoRange, width, height));
        scene.layers[0].x = 120 + i * 5;
        platform::SimScreenCaptureRenderer::render(*pictures.back(), scene, std::uint64_t(i));
    }
    platform::ZeroLatencyEncoder settings;
    settings.width = width;
    settings.height = height;
    settings.frameRate = 60;
    settings.keyFrameIntervalSeconds = 30;
    // The session's rate: 0.12 bits a pixel, at most 40 Mbit/s.
    settings.averageBitRate = std::min<std::int64_t>(std::int64_t(0.12 * width * height * 60), 40'000'000);
    settings.h264Preset = preset;
    AVCodecContext* c = settings.open();
    if (!c) {
        state.SkipWithError("libx264 unavailable");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t n = 0, bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const platform::PixelBuffer& p = *pictures[std::size_t(n % kPictures)];
        frame->format = AV_PIX_FMT_NV12;
        frame->width = width;
        frame->height = height;
        for (int i = 0; i < 2; ++i) {
            frame->data[i] = const_cast<std::uint8_t*>(p.plane(i));
            frame->linesize[i] = int(p.bytesPerRow(i));
        }
        frame->pts = n * 1'000'000 / 60;
        frame->pict_type = n == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        auto t0 = std::chrono::steady_clock::now();
        avcodec_send_frame(c, frame);
        while (avcodec_receive_packet(c, packet) == 0) {
            bytes += packet->size;
            av_packet_unref(packet);
        }
        double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds += spent;
        state.SetIterationTime(spent);
        ++n;
    }
    state.counters["encoded_fps"] = double(n) / seconds;
    state.counters["kbit_per_picture"] = double(bytes) * 8 / 1000 / double(n);
    state.counters["profile_idc"] = profileIdc(*c);
    state.counters["threads"] = c->thread_count;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
}

} // namespace

BENCHMARK_CAPTURE(h264Preset, superfast_1080p, 1920, 1080, SoftwareH264Preset::superfast)
    ->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(h264Preset, ultrafastHigh_1080p, 1920, 1080, SoftwareH264Preset::ultrafastHigh)
    ->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(h264Preset, superfast_2732x2048, 2732, 2048, SoftwareH264Preset::superfast)
    ->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(h264Preset, ultrafastHigh_2732x2048, 2732, 2048, SoftwareH264Preset::ultrafastHigh)
    ->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
