#include "Platform/Media/FFmpegCompressionSession.h"

#include "Platform/Media/NalUnits.h"
#include "Platform/Media/ZeroLatencyEncoder.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libswscale/swscale.h>
}

namespace platform {

namespace {

using namespace compression_status;

// The two defaults apply only where the caller set nothing; copyProperty then reports 0, not these
// values.
constexpr double kDefaultFrameRate = 30.0;
constexpr double kDefaultKeyFrameInterval = 10.0;

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalePtr = std::unique_ptr<SwsContext, ScaleFree>;

const char* encoderName(VideoCodecType codec, bool hardware) {
    if (hardware) return codec == VideoCodecType::hevc ? "hevc_vaapi" : "h264_vaapi";
    return codec == VideoCodecType::hevc ? "libx265" : "libx264";
}

// Null unless the variant holds exactly T, with no conversion: an expectedFrameRate passed as the
// integer 30 is refused, 30.0 is taken.
template <class T>
const T* as(const PropertyValue& v) {
    return std::get_if<T>(&v);
}

} // namespace

// State shared by the session and its thread. Both hold it by shared_ptr, so it outlives whichever
// goes first. The encoder members are filled before the thread starts and used by that thread
// alone afterwards, so they need no lock.
struct FFmpegCompressionSession::Worker {
    struct Job {
        PixelBufferRef image;
        MediaTime presentationTime;
        // The encoder's time stamp and the key that pairs packets with jobs. It differs from
        // presentationTime where encodeFrame had to raise it.
        std::int64_t ptsMicros = 0;
        bool forceKeyFrame = false;
        CompressionOutputHandler handler;
    };

    VideoCodecType codec;
    CodecContextPtr context;
    ScalePtr toPlanar;       // HEVC only: NV12 -> planar 4:2:0
    FramePtr planar;         // HEVC only: the converted picture
    PacketPtr packet;
    std::shared_ptr<const VideoFormatDescription> format;
    std::deque<Job> awaitingOutput; // worker thread only

    // Guards queued, stopping, exited and thread, and also the session's hasQueued_ and
    // lastQueuedMicros_.
    std::mutex lock;
    // Serves two waits: run waits for work or a stop, invalidate waits for exited.
    std::condition_variable wake;
    std::deque<Job> queued;
    bool stopping = false;
    bool exited = false;
    std::thread thread;
    // Kept separately because invalidate moves thread out, and a moved-from thread no longer knows
    // its id.
    std::thread::id threadID;

    void run();
    void encode(Job& job);
    void drain();
    void emitPacket(const AVPacket& p);
    void deliver(Job& job, MediaStatus status, std::uint32_t flags, SampleBufferRef sample);
    FramePtr wrap(const Job& job);
};

void FFmpegCompressionSession::Worker::run() {
    // Here rather than at preparation, so that whoever prepares the session does not wait for it.
    // An encoder that failed on its warm-up fails on the first real picture too, and says so.
    bool keyframeOwed = !context->hw_frames_ctx;
    if (keyframeOwed) ZeroLatencyEncoder::warmUp(context.get());
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return stopping || !queued.empty(); });
            if (stopping) break;
            job = std::move(queued.front());
            queued.pop_front();
        }
        job.forceKeyFrame = std::exchange(keyframeOwed, false) || job.forceKeyFrame;
        encode(job);
    }
    awaitingOutput.clear();
    packet.reset();
    planar.reset();
    toPlanar.reset();
    context.reset();
    std::lock_guard guard(lock);
    exited = true;
    wake.notify_all();
}

FramePtr FFmpegCompressionSession::Worker::wrap(const Job& job) {
    PixelBuffer& image = *job.image;
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    if (codec == VideoCodecType::hevc && !context->hw_frames_ctx) {
        if (av_frame_make_writable(planar.get()) < 0) return nullptr;
        const std::uint8_t* source[2] = {image.plane(0), image.plane(1)};
        int sourceStrides[2] = {int(image.bytesPerRow(0)), int(image.bytesPerRow(1))};
        sws_scale(toPlanar.get(), source, sourceStrides, 0, image.height(), planar->data, planar->linesize);
        if (av_frame_ref(frame.get(), planar.get()) < 0) return nullptr;
    } else {
        // The encoder (or the upload) reads the capture's buffer in place; the reference keeps
        // it alive.
        auto* owner = new PixelBufferRef(job.image);
        frame->buf[0] = av_buffer_create(
            image.plane(0), image.byteCount(),
            [](void* opaque, std::uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); }, owner,
            AV_BUFFER_FLAG_READONLY);
        if (!frame->buf[0]) {
            delete owner;
            return nullptr;
        }
        frame->format = AV_PIX_FMT_NV12;
        frame->width = image.width();
        frame->height = image.height();
        for (int p = 0; p < 2; ++p) {
            frame->data[p] = image.plane(p);
            frame->linesize[p] = int(image.bytesPerRow(p));
        }
    }
    if (context->hw_frames_ctx) {
        FramePtr surface(av_frame_alloc());
        if (!surface || av_hwframe_get_buffer(context->hw_frames_ctx, surface.get(), 0) < 0 ||
            av_hwframe_transfer_data(surface.get(), frame.get(), 0) < 0)
            return nullptr;
        frame = std::move(surface);
    }
    frame->pts = job.ptsMicros;
    frame->pict_type = job.forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    return frame;
}

void FFmpegCompressionSession::Worker::encode(Job& job) {
    FramePtr frame = wrap(job);
    if (!frame) {
        deliver(job, allocationFailed, 0, nullptr);
        return;
    }
    // The encoder takes its own reference to the frame. Since drain empties it after every
    // accepted frame, it has room for this one.
    if (avcodec_send_frame(context.get(), frame.get()) < 0) {
        deliver(job, encoderMalfunction, 0, nullptr);
        return;
    }
    frame.reset();
    // Queued only after the encoder took the frame, so a rejected job gets its error callback once
    // and never waits for a packet. It must be in place before drain, which looks it up.
    awaitingOutput.push_back(std::move(job));
    drain();
}

// Collects packets until the encoder wants more input, which is the normal way out. On a real
// error, each job still waiting is failed in submission order.
void FFmpegCompressionSession::Worker::drain() {
    for (;;) {
        int result = avcodec_receive_packet(context.get(), packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        if (result < 0) {
            while (!awaitingOutput.empty()) {
                Job failed = std::move(awaitingOutput.front());
                awaitingOutput.pop_front();
                deliver(failed, encoderMalfunction, 0, nullptr);
            }
            return;
        }
        emitPacket(*packet);
        av_packet_unref(packet.get());
    }
}

// Finds the packet's job by time stamp and delivers the sample. With jobs 1000, 2000 and 3000
// waiting, a packet stamped 2000 reports 1000 as dropped, completes 2000 and leaves 3000 waiting.
// This relies on the strictly increasing stamps that encodeFrame assigns.
void FFmpegCompressionSession::Worker::emitPacket(const AVPacket& p) {
    // Frames the encoder skipped are reported as dropped, in order, before the one it produced.
    while (!awaitingOutput.empty() && awaitingOutput.front().ptsMicros < p.pts) {
        Job skipped = std::move(awaitingOutput.front());
        awaitingOutput.pop_front();
        deliver(skipped, kMediaNoError, encode_info::frameDropped, nullptr);
    }
    // A packet that fits no waiting job has no handler to go to and is ignored.
    if (awaitingOutput.empty() || awaitingOutput.front().ptsMicros != p.pts) return;
    Job job = std::move(awaitingOutput.front());
    awaitingOutput.pop_front();

    auto sample = std::make_shared<SampleBuffer>();
    Bytes data;
    // A 3-byte start code becomes a 4-byte length, so the output can be larger than the packet;
    // the spare bytes absorb this growth.
    data.reserve(std::size_t(p.size) + 16);
    bool sync = false;
    for (BytesView nal : NalUnits::splitAnnexB(BytesView(p.data, std::size_t(p.size)))) {
        // Parameter sets travel in the format description instead of the sample data.
        if (NalUnits::isParameterSet(codec, nal)) continue;
        sync = sync || NalUnits::isRandomAccess(codec, nal);
        NalUnits::appendLengthPrefixed(data, nal);
    }
    SampleAttachments attachments;
    // notSync is set only for pictures that can't start decoding; a random access picture leaves
    // it unset.
    if (!sync) attachments.notSync = true;
    sample->attachments = std::vector<SampleAttachments>{attachments};
    sample->presentationTime = job.presentationTime;
    // Samples share one description, built when the encoder was opened.
    sample->formatDescription = format;
    sample->dataBuffer = std::move(data);
    deliver(job, kMediaNoError, 0, std::move(sample));
}

// Makes the callback unless the session is stopping. The lock is released before the handler runs,
// because a handler may call invalidate or encodeFrame, which take the same mutex.
void FFmpegCompressionSession::Worker::deliver(Job& job, MediaStatus status, std::uint32_t flags,
                                              SampleBufferRef sample) {
    {
        std::lock_guard guard(lock);
        if (stopping) return;
    }
    // invalidate() waits for this call to return unless it is made from inside it.
    if (job.handler) job.handler(status, flags, std::move(sample));
}

FFmpegCompressionSession::FFmpegCompressionSession(std::int32_t width, std::int32_t height, VideoCodecType codec,
                                                   std::optional<HardwareEncoderDevice> device,
                                                   bool lowLatencyRateControl)
    : width_(width), height_(height), codec_(codec), device_(std::move(device)),
      lowLatencyRateControl_(lowLatencyRateControl) {
    settings_.profile = codec == VideoCodecType::hevc ? ProfileLevel::hevcMainAuto : ProfileLevel::h264HighAuto;
}

FFmpegCompressionSession::~FFmpegCompressionSession() { invalidate(); }

MediaStatus FFmpegCompressionSession::make(std::int32_t width, std::int32_t height, VideoCodecType codec,
                                           std::shared_ptr<CompressionSession>& session,
                                           std::optional<HardwareEncoderDevice> device, bool lowLatencyRateControl) {
    if (width < kMinDimension || height < kMinDimension || width > kMaxDimension || height > kMaxDimension ||
        width % 2 || height % 2)
        return parameterError;
    if (!avcodec_find_encoder_by_name(encoderName(codec, device.has_value()))) return encoderNotFound;
    session.reset(new FFmpegCompressionSession(width, height, codec, std::move(device), lowLatencyRateControl));
    return kMediaNoError;
}

// Checks the value's type but not its range; prepareToEncodeFrames rejects unusable numbers later.
MediaStatus FFmpegCompressionSession::setProperty(CompressionProperty key, PropertyValue value) {
    if (invalidated_) return invalidSession;
    if (worker_) return propertyNotSupported; // the encoder is configured once, when prepared
    switch (key) {
    case CompressionProperty::realTime:
        if (!as<bool>(value)) return parameterError;
        settings_.realTime = *as<bool>(value);
        return kMediaNoError;
    case CompressionProperty::allowFrameReordering:
        // Zero latency only: reordering would hold frames back.
        if (!as<bool>(value)) return parameterError;
        return *as<bool>(value) ? propertyNotSupported : kMediaNoError;
    case CompressionProperty::profileLevel: {
        auto* level = as<ProfileLevel>(value);
        // The profile must be the HEVC one exactly when the codec is HEVC, so h264HighAuto on an
        // HEVC session is refused.
        if (!level || (*level == ProfileLevel::hevcMainAuto) != (codec_ == VideoCodecType::hevc))
            return parameterError;
        settings_.profile = *level;
        return kMediaNoError;
    }
    case CompressionProperty::averageBitRate:
        if (!as<std::int64_t>(value)) return parameterError;
        settings_.averageBitRate = *as<std::int64_t>(value);
        return kMediaNoError;
    case CompressionProperty::expectedFrameRate:
        if (!as<double>(value)) return parameterError;
        settings_.expectedFrameRate = *as<double>(value);
        return kMediaNoError;
    case CompressionProperty::maxKeyFrameIntervalDuration:
        if (!as<double>(value)) return parameterError;
        settings_.maxKeyFrameIntervalDuration = *as<double>(value);
        return kMediaNoError;
    case CompressionProperty::prioritizeEncodingSpeedOverQuality:
        if (!as<bool>(value)) return parameterError;
        settings_.prioritizeSpeed = *as<bool>(value);
        return kMediaNoError;
    case CompressionProperty::usingHardwareAcceleratedEncoder:
        return propertyNotSupported;
    }
    return propertyNotSupported;
}

MediaStatus FFmpegCompressionSession::copyProperty(CompressionProperty key, PropertyValue& value) const {
    switch (key) {
    case CompressionProperty::usingHardwareAcceleratedEncoder: value = device_.has_value(); return kMediaNoError;
    case CompressionProperty::realTime: value = settings_.realTime; return kMediaNoError;
    case CompressionProperty::allowFrameReordering: value = false; return kMediaNoError;
    case CompressionProperty::profileLevel: value = settings_.profile; return kMediaNoError;
    case CompressionProperty::averageBitRate: value = settings_.averageBitRate.value_or(0); return kMediaNoError;
    case CompressionProperty::expectedFrameRate: value = settings_.expectedFrameRate.value_or(0.0); return kMediaNoError;
    case CompressionProperty::maxKeyFrameIntervalDuration:
        value = settings_.maxKeyFrameIntervalDuration.value_or(0.0);
        return kMediaNoError;
    case CompressionProperty::prioritizeEncodingSpeedOverQuality:
        value = settings_.prioritizeSpeed;
        return kMediaNoError;
    }
    return propertyNotSupported;
}

MediaStatus FFmpegCompressionSession::prepareToEncodeFrames() {
    if (invalidated_) return invalidSession;
    if (worker_) return kMediaNoError;

    const Settings& s = settings_;
    double fps = s.expectedFrameRate.value_or(kDefaultFrameRate);
    double keyInterval = s.maxKeyFrameIntervalDuration.value_or(kDefaultKeyFrameInterval);
    if (!std::isfinite(fps) || fps <= 0 || fps > kMaxFrameRate) return parameterError;
    if (!std::isfinite(keyInterval) || keyInterval <= 0) return parameterError;
    if (s.averageBitRate && (*s.averageBitRate <= 0 || *s.averageBitRate > kMaxBitRate)) return parameterError;

    ZeroLatencyEncoder configuration;
    configuration.codec = codec_;
    configuration.width = width_;
    configuration.height = height_;
    configuration.frameRate = fps;
    configuration.keyFrameIntervalSeconds = keyInterval;
    configuration.averageBitRate = s.averageBitRate.value_or(0);
    configuration.prioritizeSpeed = s.prioritizeSpeed;
    configuration.lowLatency = lowLatencyRateControl_;
    configuration.device = device_;
    if (!avcodec_find_encoder_by_name(encoderName(codec_, device_.has_value()))) return encoderNotFound;
    auto worker = std::make_shared<Worker>();
    worker->codec = codec_;
    worker->context.reset(configuration.open());
    // A render node that no longer opens (or a driver that refuses the settings) is no encoder.
    if (!worker->context) return device_ ? encoderNotFound : parameterError;
    worker->packet.reset(av_packet_alloc());
    if (!worker->packet) return allocationFailed;
    AVCodecContext* c = worker->context.get();
    const bool hevc = codec_ == VideoCodecType::hevc;

    auto format = std::make_shared<VideoFormatDescription>();
    format->codecType = codec_;
    format->width = width_;
    format->height = height_;
    for (BytesView nal : NalUnits::splitAnnexB(BytesView(c->extradata, std::size_t(c->extradata_size))))
        if (NalUnits::isParameterSet(codec_, nal)) format->parameterSets.emplace_back(nal.begin(), nal.end());
    worker->format = std::move(format);

    if (hevc && !device_) {
        worker->toPlanar.reset(sws_getContext(width_, height_, AV_PIX_FMT_NV12, width_, height_, AV_PIX_FMT_YUV420P,
                                              SWS_POINT, nullptr, nullptr, nullptr));
        worker->planar.reset(av_frame_alloc());
        if (!worker->toPlanar || !worker->planar) return allocationFailed;
        worker->planar->format = AV_PIX_FMT_YUV420P;
        worker->planar->width = width_;
        worker->planar->height = height_;
        if (av_frame_get_buffer(worker->planar.get(), 0) < 0) return allocationFailed;
    }

    // The thread keeps the worker alive, so a session released from its own output handler
    // can let the thread finish on its own.
    worker->thread = std::thread([worker] { worker->run(); });
    worker->threadID = worker->thread.get_id();
    worker_ = std::move(worker);
    return kMediaNoError;
}

MediaStatus FFmpegCompressionSession::encodeFrame(PixelBufferRef image, MediaTime presentationTime, MediaTime,
                                                  std::optional<EncodeFrameOptions> options,
                                                  CompressionOutputHandler handler) {
    if (invalidated_) return invalidSession;
    if (!image || image->format() != PixelFormat::nv12VideoRange || image->width() != width_ ||
        image->height() != height_ || !presentationTime.isValid())
        return parameterError;
    if (!worker_) {
        if (MediaStatus status = prepareToEncodeFrames(); status != kMediaNoError) return status;
    }
    Worker::Job job;
    job.image = std::move(image);
    job.presentationTime = presentationTime;
    job.ptsMicros = presentationTime.microseconds();
    job.forceKeyFrame = options && options->forceKeyFrame;
    job.handler = std::move(handler);
    {
        std::lock_guard guard(worker_->lock);
        // invalidate may have run since the first check. A job queued now would never get its
        // callback, so the caller must be told.
        if (worker_->stopping) return invalidSession;
        // The encoder needs strictly increasing time stamps; the sample keeps the caller's.
        if (hasQueued_ && job.ptsMicros <= lastQueuedMicros_) job.ptsMicros = lastQueuedMicros_ + 1;
        // Stamps 5000, 5000 and 4000 become 5000, 5001 and 5002. Only accepted frames advance the
        // last stamp.
        hasQueued_ = true;
        lastQueuedMicros_ = job.ptsMicros;
        worker_->queued.push_back(std::move(job));
    }
    worker_->wake.notify_one();
    return kMediaNoError;
}

// Stops the worker and waits for it, except when called from a handler on the worker thread
// itself, which can't wait for its own end.
void FFmpegCompressionSession::invalidate() {
    invalidated_ = true;
    std::shared_ptr<Worker> worker = worker_;
    if (!worker) return;
    std::thread thread;
    {
        std::lock_guard guard(worker->lock);
        worker->stopping = true;
        worker->queued.clear();
        // Taking the thread out under the lock leaves one caller to join or detach it, even when
        // several call at once.
        thread = std::move(worker->thread);
    }
    worker->wake.notify_all();
    bool onWorker = std::this_thread::get_id() == worker->threadID;
    if (thread.joinable()) {
        if (onWorker)
            thread.detach();
        else
            thread.join();
    } else if (!onWorker) {
        // Another call already took the thread, perhaps detaching it from inside a handler, so
        // wait for run to report its end.
        std::unique_lock guard(worker->lock);
        worker->wake.wait(guard, [&] { return worker->exited; });
    }
}

} // namespace platform
