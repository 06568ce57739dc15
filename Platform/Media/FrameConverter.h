#pragma once

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct SwsContext;
struct AVFrame;

namespace platform {

// 32-bit screen pixels in memory order B, G, R, A; bgrx ignores the fourth byte.
enum class SourcePixelFormat { bgra, bgrx };

// A screen image someone else owns.
struct SourceImage {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    SourcePixelFormat format = SourcePixelFormat::bgrx;
};

// Scales and converts screen images into NV12 video-range (BT.709) pictures of one output size,
// taken from a pool as deep as the stream's queue. One scaling context, sliced over a few
// threads; it is rebuilt only when the source size or format changes. Not thread-safe: one
// converter per stream.
class FrameConverter {
public:
    // An odd output size is padded to even; threads 0 picks defaultThreads().
    FrameConverter(int outputWidth, int outputHeight, std::size_t queueDepth, int threads = 0);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // 2 to 4: past four the slices are too thin to pay for their hand-offs at 1080p.
    static int defaultThreads();

    int outputWidth() const { return pool_.width(); }
    int outputHeight() const { return pool_.height(); }
    int threads() const { return threads_; }

    // A picture from the pool; none while the consumers hold every picture of it.
    PixelBufferRef takePicture() { return pool_.take(); }
    // Fills picture (of the output size) from source; false when the source is unusable.
    bool convert(const SourceImage& source, PixelBuffer& picture);
    // takePicture() and convert(); none when the pool is empty or the conversion failed.
    PixelBufferRef convert(const SourceImage& source);

private:
    bool prepare(const SourceImage& source);

    PixelBufferPool pool_;
    int threads_;
    SwsContext* context_ = nullptr;
    AVFrame* source_ = nullptr;
    AVFrame* destination_ = nullptr;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    SourcePixelFormat sourceFormat_ = SourcePixelFormat::bgrx;
};

} // namespace platform
