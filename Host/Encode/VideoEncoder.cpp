/*
 * Finds a working compression session and turns submitted pictures into encoded frames. Candidates
 * are tried in order until one session can be both created and prepared. Each picture then goes to
 * the session with a completion handler, which either reports a drop or passes the sample on, with
 * the format announced ahead of a keyframe. The handler holds only a weak reference, so pictures
 * still in flight do not keep the encoder alive.
 */
#include "Host/Encode/VideoEncoder.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace host {

namespace {

using platform::CompressionProperty;
using platform::kMediaNoError;

platform::VideoCodecType codecType(lynt::VideoCodec codec) {
    return codec == lynt::VideoCodec::hevc ? platform::VideoCodecType::hevc : platform::VideoCodecType::h264;
}

platform::ProfileLevel profileLevel(const EncoderCandidate& candidate) {
    // The low-latency wish changes the profile only for H.264.
    if (candidate.codec == lynt::VideoCodec::hevc) return platform::ProfileLevel::hevcMainAuto;
    return candidate.lowLatency ? platform::ProfileLevel::h264ConstrainedHighAuto
                                : platform::ProfileLevel::h264HighAuto;
}

// Checked before narrowing, since a cast of a larger value would quietly give a different size or
// rate.
bool fitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

std::uint64_t wholeMicroseconds(platform::MediaTime pts) {
    double micros = std::max(pts.seconds(), 0.0) * 1'000'000.0;
    // As a double this literal rounds up to 2^64, so the comparison below must be >= to catch the
    // first value that the cast cannot represent.
    constexpr double kLimit = 18446744073709551615.0;
    return micros >= kLimit ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(micros);
}

} // namespace

// Low latency is given up before hardware, and only H.264 is tried without requiring hardware.
// That makes five entries with preferHEVC and three without.
std::vector<EncoderCandidate> VideoEncoder::candidates(bool preferHEVC) {
    std::vector<EncoderCandidate> list;
    if (preferHEVC) {
        list.push_back({lynt::VideoCodec::hevc, true, true});
        list.push_back({lynt::VideoCodec::hevc, false, true});
    }
    list.push_back({lynt::VideoCodec::h264, true, true});
    list.push_back({lynt::VideoCodec::h264, false, true});
    list.push_back({lynt::VideoCodec::h264, false, false});
    return list;
}

std::shared_ptr<VideoEncoder> VideoEncoder::make(std::int64_t width, std::int64_t height, std::int64_t fps,
                                                 std::int64_t bitrate, bool preferHEVC,
                                                 std::shared_ptr<platform::CompressionSessionFactory> factory) {
    if (!factory || !fitsInt32(width) || !fitsInt32(height) || !fitsInt32(fps)) throw EncoderError::unavailable();
    for (const EncoderCandidate& candidate : candidates(preferHEVC)) {
        platform::EncoderRequirements requirements;
        requirements.enableLowLatencyRateControl = candidate.lowLatency;
        requirements.requireHardwareAcceleratedEncoder = candidate.hardware;
        std::shared_ptr<platform::CompressionSession> session;
        // A success status without a session is treated as a failure too.
        if (factory->create(std::int32_t(width), std::int32_t(height), codecType(candidate.codec), requirements,
                            session) != kMediaNoError ||
            !session)
            continue;

        std::shared_ptr<VideoEncoder> encoder(new VideoEncoder);
        encoder->codec_ = candidate.codec;
        platform::PropertyValue hardware;
        // When the property cannot be read, the candidate's wish is taken as the answer. When it
        // can, a value that is not a boolean counts as software, and a candidate that did not ask
        // for hardware is false in either case.
        encoder->isHardware_ =
            session->copyProperty(CompressionProperty::usingHardwareAcceleratedEncoder, hardware) == kMediaNoError
                ? candidate.hardware && std::get_if<bool>(&hardware) && std::get<bool>(hardware)
                : candidate.hardware;
        encoder->width_ = std::int32_t(width);
        encoder->height_ = std::int32_t(height);
        // A property the session does not support is tolerated; one it cannot encode with
        // shows up when it prepares.
        session->setProperty(CompressionProperty::realTime, true);
        // Without reordering, the encoder need not hold a picture back to wait for later ones.
        session->setProperty(CompressionProperty::allowFrameReordering, false);
        session->setProperty(CompressionProperty::profileLevel, profileLevel(candidate));
        session->setProperty(CompressionProperty::averageBitRate, bitrate);
        session->setProperty(CompressionProperty::expectedFrameRate, double(fps));
        // In seconds; keyframes needed sooner are requested through forceKeyframe.
        session->setProperty(CompressionProperty::maxKeyFrameIntervalDuration, 30.0);
        session->setProperty(CompressionProperty::prioritizeEncodingSpeedOverQuality, true);
        if (session->prepareToEncodeFrames() != kMediaNoError) {
            // The encoder does not own the session yet, so its destructor would not end this one.
            session->invalidate();
            continue;
        }
        encoder->session_ = std::move(session);
        return encoder;
    }
    throw EncoderError::unavailable();
}

VideoEncoder::~VideoEncoder() { invalidate(); }

void VideoEncoder::invalidate() {
    // Moving the session out first makes a second call, such as the destructor's after an explicit
    // one, do nothing, and makes later encode() calls return false.
    if (auto session = std::move(session_)) session->invalidate();
}

bool VideoEncoder::encode(platform::PixelBufferRef imageBuffer, platform::MediaTime pts) {
    if (!session_) return false;
    // A time that does not advance is replaced: after 2.000 s, a picture stamped 1.990 s is
    // submitted as 2.001 s.
    if (lastPTS_.isValid() && !(pts > lastPTS_)) pts = lastPTS_ + platform::MediaTime::make(1, 1000);
    // Stored before submission, so a refused picture's time is not used again.
    lastPTS_ = pts;
    std::optional<platform::EncodeFrameOptions> options;
    if (forceKeyframe) {
        forceKeyframe = false;
        options = platform::EncodeFrameOptions{true};
    }
    std::uint64_t micros = wholeMicroseconds(pts);
    // Needs an encoder owned by a shared_ptr, which the private constructor and make() ensure.
    std::weak_ptr<VideoEncoder> weak = weak_from_this();
    auto handler = [weak, micros](platform::MediaStatus status, std::uint32_t flags, platform::SampleBufferRef sample) {
        auto self = weak.lock();
        if (!self) return;
        // A drop is only reported. forceKeyframe is left alone, because this runs on the session's
        // thread and the flag belongs to the video queue.
        if (status != kMediaNoError || (flags & platform::encode_info::frameDropped) || !sample) {
            if (self->onDrop) self->onDrop();
            return;
        }
        self->emit(*sample, micros);
    };
    if (session_->encodeFrame(std::move(imageBuffer), pts, platform::MediaTime::invalid(), options,
                              std::move(handler)) == kMediaNoError)
        return true;
    // The request was cleared above, so it is set again here; the next picture is then a keyframe
    // even if the refused one was not meant to be.
    forceKeyframe = true;
    return false;
}

void VideoEncoder::emit(const platform::SampleBuffer& sample, std::uint64_t micros) {
    // Only an explicit notSync on the first attachment marks a dependent frame; missing or empty
    // attachments mean a keyframe.
    bool keyframe = !(sample.attachments && !sample.attachments->empty() &&
                      sample.attachments->front().notSync.value_or(false));
    // The format goes out before its keyframe, so a receiver can set up its decoder first. If no
    // parameter set can be read, the frame is still delivered without it.
    if (keyframe && sample.formatDescription) {
        std::vector<lynt::Bytes> sets = parameterSets(*sample.formatDescription, codec_);
        if (!sets.empty() && onFormat) onFormat(lynt::VideoFormat{codec_, width_, height_, std::move(sets)});
    }
    if (!sample.dataBuffer || sample.dataBuffer->empty()) {
        if (onDrop) onDrop();
        return;
    }
    if (onFrame) onFrame(lynt::VideoFrame{0, keyframe, micros, *sample.dataBuffer});
}

std::vector<lynt::Bytes> VideoEncoder::parameterSets(const platform::VideoFormatDescription& format,
                                                     lynt::VideoCodec codec) {
    auto at = [&](std::size_t index, platform::BytesView* set, std::size_t* count) {
        return codec == lynt::VideoCodec::hevc ? format.hevcParameterSetAtIndex(index, set, count)
                                               : format.h264ParameterSetAtIndex(index, set, count);
    };
    std::size_t count = 0;
    // This first call asks only for the number of sets.
    if (at(0, nullptr, &count) != kMediaNoError) return {};
    std::vector<lynt::Bytes> sets;
    for (std::size_t i = 0; i < count; ++i) {
        platform::BytesView set;
        // Unreadable or empty sets are skipped, so the result can be shorter than count.
        if (at(i, &set, nullptr) != kMediaNoError || set.empty()) continue;
        sets.emplace_back(set.begin(), set.end());
    }
    return sets;
}

} // namespace host
