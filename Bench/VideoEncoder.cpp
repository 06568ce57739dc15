// Per-picture encode time at 1920x1080 through VideoEncoder (compression session thread,
// NAL conversion, callbacks) against libavcodec called directly with the same encoder settings
// on the same pictures, interleaved picture by picture so that both see the same machine load.
// Both codecs are the software encoders, whatever hardware the machine has.
#include "Host/Encode/VideoEncoder.h"
#include "Platform/Media/FFmpegCompressionSession.h"
#include "Platform/Media/ZeroLatencyEncoder.h"
#include "Platform/Sim/SimScreenCaptureRenderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr std::int64_t kBitRate = 20'000'000;
constexpr int kPictures = 60;

using Clock = std::chrono::steady_clock;

// Draws all the pictures ahead, so rendering is not timed. The first layer moves 6 pixels a
// picture, from x = 200 to x = 554, while the second stands still.
std::vector<platform::PixelBufferRef> pictures() {
    std::vector<platform::PixelBufferRef> all;
    platform::SimCaptureScene scene{1920, 1080, {{200, 150, 900, 600, 40, 90, 200}, {1200, 300, 500, 500, 220, 60, 40}}};
    for (int i = 0; i < kPictures; ++i) {
        all.push_back(platform::PixelBuffer::make(platform::PixelFormat::nv12VideoRange, kWidth, kHeight));
        scene.layers[0].x = 200 + i * 6;
        platform::SimScreenCaptureRenderer::render(*all.back(), scene, std::uint64_t(i));
    }
    return all;
}

// libavcodec with the sessions' settings: the caller's NV12 picture for x264, converted to
// planar 4:2:0 for x265 as the session does.
class Direct {
public:
    explicit Direct(platform::VideoCodecType codec) : codec_(codec) {
        platform::ZeroLatencyEncoder settings;
        settings.codec = codec;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.frameRate = kFps;
        // At 60 pictures a second this is 1,800 pictures, more than a run here encodes, so the
        // regular key pictures are those forced every 60 pictures.
        settings.keyFrameIntervalSeconds = 30;
        settings.averageBitRate = kBitRate;
        context_ = settings.open();
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (codec == platform::VideoCodecType::hevc) {
            planar_ = av_frame_alloc();
            planar_->format = AV_PIX_FMT_YUV420P;
            planar_->width = kWidth;
            planar_->height = kHeight;
            av_frame_get_buffer(planar_, 0);
            scale_ = sws_getContext(kWidth, kHeight, AV_PIX_FMT_NV12, kWidth, kHeight, AV_PIX_FMT_YUV420P, SWS_POINT,
                                    nullptr, nullptr, nullptr);
        }
    }
    ~Direct() {
        // For H.264 the converter and the planar frame were never created; these calls accept
        // null.
        sws_freeContext(scale_);
        av_frame_free(&planar_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    bool ready() const { return context_ != nullptr; }

    std::size_t encode(const platform::PixelBuffer& p, std::int64_t pts, bool key) {
        AVFrame* f = frame_;
        if (codec_ == platform::VideoCodecType::hevc) {
            // The encoder may still hold a reference to the buffer of the previous picture. This
            // call swaps in a fresh buffer in that case, so the conversion does not overwrite a
            // picture in use.
            av_frame_make_writable(planar_);
            const std::uint8_t* src[2] = {p.plane(0), p.plane(1)};
            int strides[2] = {int(p.bytesPerRow(0)), int(p.bytesPerRow(1))};
            sws_scale(scale_, src, strides, 0, kHeight, planar_->data, planar_->linesize);
            f = planar_;
        } else {
            // The frame only borrows the picture's two planes and copies nothing here, so the
            // picture must stay alive during the call, and freeing the frame does not free the
            // planes. The cast is needed because AVFrame holds non-const pointers.
            frame_->format = AV_PIX_FMT_NV12;
            frame_->width = kWidth;
            frame_->height = kHeight;
            for (int i = 0; i < 2; ++i) {
                frame_->data[i] = const_cast<std::uint8_t*>(p.plane(i));
                frame_->linesize[i] = int(p.bytesPerRow(i));
            }
        }
        f->pts = pts;
        f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        std::size_t bytes = 0;
        if (avcodec_send_frame(context_, f) < 0) return 0;
        // Takes packets until the encoder has no more to give. The result is 0 if it refused the
        // picture or has no packet ready yet.
        while (avcodec_receive_packet(context_, packet_) == 0) {
            bytes += std::size_t(packet_->size);
            av_packet_unref(packet_);
        }
        return bytes;
    }

private:
    platform::VideoCodecType codec_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* planar_ = nullptr;
    SwsContext* scale_ = nullptr;
};

// Software for every wish, so that the HEVC candidates get libx265 here.
class SoftwareSessions final : public platform::CompressionSessionFactory {
public:
    platform::MediaStatus create(std::int32_t width, std::int32_t height, platform::VideoCodecType codec,
                                 const platform::EncoderRequirements&,
                                 std::shared_ptr<platform::CompressionSession>& session) override {
        return platform::FFmpegCompressionSession::make(width, height, codec, session);
    }
};

void encodeTime(benchmark::State& state, lynt::VideoCodec codec) {
    auto all = pictures();
    auto type = codec == lynt::VideoCodec::hevc ? platform::VideoCodecType::hevc : platform::VideoCodecType::h264;
    Direct direct(type);
    auto encoder = host::VideoEncoder::make(kWidth, kHeight, kFps, kBitRate, codec == lynt::VideoCodec::hevc,
                                            std::make_shared<SoftwareSessions>());
    if (!direct.ready() || encoder->codec() != codec) {
        state.SkipWithError("encoder unavailable");
        return;
    }
    std::mutex lock;
    std::condition_variable done;
    int emitted = 0;
    auto output = [&] {
        std::lock_guard guard(lock);
        ++emitted;
        done.notify_all();
    };
    encoder->onFrame = [&](lynt::VideoFrame) { output(); };
    encoder->onDrop = output;

    double viaSeconds = 0, directSeconds = 0;
    int n = 0;
    for (auto _ : state) {
        const platform::PixelBuffer& picture = *all[std::size_t(n % kPictures)];
        bool key = n % kPictures == 0;
        std::int64_t pts = std::int64_t(n) * 1'000'000 / kFps;

        auto t0 = Clock::now();
        benchmark::DoNotOptimize(direct.encode(picture, pts, key));
        auto t1 = Clock::now();
        if (key) encoder->forceKeyframe = true;
        encoder->encode(all[std::size_t(n % kPictures)], platform::MediaTime::make(pts, 1'000'000));
        {
            std::unique_lock guard(lock);
            done.wait(guard, [&] { return emitted == n + 1; });
        }
        auto t2 = Clock::now();

        directSeconds += std::chrono::duration<double>(t1 - t0).count();
        viaSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
        ++n;
    }
    encoder->invalidate();
    state.counters["direct_ms"] = directSeconds / n * 1000;
    state.counters["videoEncoder_ms"] = viaSeconds / n * 1000;
    state.counters["ratio"] = viaSeconds / directSeconds;
}

} // namespace

// Runs of 180 and 120 go through the 60 pictures three times and twice, so both contain whole
// cycles with one forced key picture each.
BENCHMARK_CAPTURE(encodeTime, h264_1080p, lynt::VideoCodec::h264)->UseManualTime()->Iterations(180)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeTime, hevc_1080p, lynt::VideoCodec::hevc)->UseManualTime()->Iterations(120)->Unit(benchmark::kMillisecond);
