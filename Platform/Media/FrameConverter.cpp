#include "Platform/Media/FrameConverter.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <thread>

namespace platform {

namespace {

int even(int n) { return n + (n & 1); }

void releaseNothing(void*, std::uint8_t*) {}

// sws_scale_frame() takes references on both frames; a frame without a buffer would be copied
// into a fresh one first, so each plane set is lent as a buffer that frees nothing.
bool lend(AVFrame* frame, int plane, std::uint8_t* data, std::size_t size) {
    frame->buf[plane] = av_buffer_create(data, size, releaseNothing, nullptr, 0);
    frame->data[plane] = data;
    return frame->buf[plane] != nullptr;
}

void unlend(AVFrame* frame) {
    for (auto& buffer : frame->buf) av_buffer_unref(&buffer);
    for (auto& data : frame->data) data = nullptr;
}

} // namespace

FrameConverter::FrameConverter(int outputWidth, int outputHeight, std::size_t queueDepth, int threads)
    : pool_(PixelFormat::nv12VideoRange, even(std::max(outputWidth, 0)), even(std::max(outputHeight, 0)),
            std::max<std::size_t>(queueDepth, 1)),
      threads_(threads > 0 ? threads : defaultThreads()), source_(av_frame_alloc()), destination_(av_frame_alloc()) {}

FrameConverter::~FrameConverter() {
    sws_freeContext(context_);
    av_frame_free(&source_);
    av_frame_free(&destination_);
}

int FrameConverter::defaultThreads() {
    int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 2, 4);
}

bool FrameConverter::prepare(const SourceImage& source) {
    if (context_ && source.width == sourceWidth_ && source.height == sourceHeight_ && source.format == sourceFormat_)
        return true;
    sws_freeContext(context_);
    context_ = sws_alloc_context();
    if (!context_) return false;
    AVPixelFormat format = source.format == SourcePixelFormat::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
    bool sameSize = source.width == pool_.width() && source.height == pool_.height();
    av_opt_set_int(context_, "srcw", source.width, 0);
    av_opt_set_int(context_, "srch", source.height, 0);
    av_opt_set_int(context_, "src_format", format, 0);
    av_opt_set_int(context_, "dstw", pool_.width(), 0);
    av_opt_set_int(context_, "dsth", pool_.height(), 0);
    av_opt_set_int(context_, "dst_format", AV_PIX_FMT_NV12, 0);
    // Unscaled, the filter only places chroma; scaled down, bilinear keeps text legible.
    av_opt_set_int(context_, "sws_flags", sameSize ? SWS_POINT : SWS_BILINEAR, 0);
    av_opt_set_int(context_, "threads", threads_, 0);
    if (sws_init_context(context_, nullptr, nullptr) < 0) {
        sws_freeContext(context_);
        context_ = nullptr;
        return false;
    }
    // The encoder signals BT.709 video range; RGB input is full range.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    sourceWidth_ = source.width;
    sourceHeight_ = source.height;
    sourceFormat_ = source.format;
    return true;
}

bool FrameConverter::convert(const SourceImage& source, PixelBuffer& picture) {
    if (!source.pixels || source.width <= 0 || source.height <= 0 || source.width > PixelBuffer::kMaxDimension ||
        source.height > PixelBuffer::kMaxDimension || source.bytesPerRow < std::size_t(source.width) * 4)
        return false;
    if (picture.format() != PixelFormat::nv12VideoRange || picture.width() != pool_.width() ||
        picture.height() != pool_.height())
        return false;
    if (!prepare(source)) return false;

    source_->width = source.width;
    source_->height = source.height;
    source_->format = source.format == SourcePixelFormat::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
    source_->linesize[0] = int(source.bytesPerRow);
    destination_->width = picture.width();
    destination_->height = picture.height();
    destination_->format = AV_PIX_FMT_NV12;
    destination_->linesize[0] = int(picture.bytesPerRow(0));
    destination_->linesize[1] = int(picture.bytesPerRow(1));

    std::size_t sourceBytes = source.bytesPerRow * std::size_t(source.height);
    std::size_t lumaBytes = picture.bytesPerRow(0) * std::size_t(picture.planeHeight(0));
    std::size_t chromaBytes = picture.bytesPerRow(1) * std::size_t(picture.planeHeight(1));
    bool ok = lend(source_, 0, const_cast<std::uint8_t*>(source.pixels), sourceBytes) &&
              lend(destination_, 0, picture.plane(0), lumaBytes) &&
              lend(destination_, 1, picture.plane(1), chromaBytes) &&
              sws_scale_frame(context_, destination_, source_) >= 0;
    unlend(source_);
    unlend(destination_);
    return ok;
}

PixelBufferRef FrameConverter::convert(const SourceImage& source) {
    PixelBufferRef picture = takePicture();
    if (!picture || !convert(source, *picture)) return nullptr;
    return picture;
}

} // namespace platform
