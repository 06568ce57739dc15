#pragma once

#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace platform {

// Status codes of compression sessions (0 is success).
namespace compression_status {
inline constexpr MediaStatus propertyNotSupported = -12900;
inline constexpr MediaStatus parameterError = -12902;
inline constexpr MediaStatus invalidSession = -12903;
inline constexpr MediaStatus allocationFailed = -12904;
inline constexpr MediaStatus encoderNotFound = -12908;
inline constexpr MediaStatus encoderMalfunction = -12911;
} // namespace compression_status

// The wishes a session is created with; a false field is an absent key.
struct EncoderRequirements {
    bool enableLowLatencyRateControl = false;
    bool requireHardwareAcceleratedEncoder = false;
};

enum class ProfileLevel { hevcMainAuto, h264ConstrainedHighAuto, h264HighAuto };

enum class CompressionProperty {
    realTime,                           // bool
    allowFrameReordering,               // bool
    profileLevel,                       // ProfileLevel
    averageBitRate,                     // integer, bits per second
    expectedFrameRate,                  // real
    maxKeyFrameIntervalDuration,        // real, seconds
    prioritizeEncodingSpeedOverQuality, // bool
    usingHardwareAcceleratedEncoder,    // bool, read only
};

using PropertyValue = std::variant<bool, std::int64_t, double, ProfileLevel>;

struct EncodeFrameOptions {
    bool forceKeyFrame = false;
};

namespace encode_info {
inline constexpr std::uint32_t asynchronous = 1;
inline constexpr std::uint32_t frameDropped = 2;
} // namespace encode_info

// Called once per submitted frame, on the session's own thread, never from inside encodeFrame.
// The sample carries length-prefixed NAL units and the stream's format description.
using CompressionOutputHandler = std::function<void(MediaStatus, std::uint32_t infoFlags, SampleBufferRef)>;

// A video compression session. Properties are set before the first frame; frames are
// submitted from one thread at a time; outputs arrive in submission order.
class CompressionSession {
public:
    virtual ~CompressionSession() = default;

    virtual MediaStatus setProperty(CompressionProperty key, PropertyValue value) = 0;
    virtual MediaStatus copyProperty(CompressionProperty key, PropertyValue& value) const = 0;
    virtual MediaStatus prepareToEncodeFrames() = 0;
    // duration may be invalid (unknown). Failure means the handler will not be called.
    virtual MediaStatus encodeFrame(PixelBufferRef image, MediaTime presentationTime, MediaTime duration,
                                    std::optional<EncodeFrameOptions> options, CompressionOutputHandler handler) = 0;
    // Synchronous: once it returns no output handler runs any more, and frames not yet
    // delivered are discarded. Safe to call more than once and from an output handler.
    virtual void invalidate() = 0;
};

// Makes compression sessions; chooses which encoder serves which wish.
class CompressionSessionFactory {
public:
    virtual ~CompressionSessionFactory() = default;
    virtual MediaStatus create(std::int32_t width, std::int32_t height, VideoCodecType codec,
                               const EncoderRequirements& requirements,
                               std::shared_ptr<CompressionSession>& session) = 0;
};

// The encoders of this machine: VA-API where a render node offers the codec, else libx264 and
// libx265 for the wishes that do not require hardware.
std::shared_ptr<CompressionSessionFactory> systemCompressionSessionFactory();

} // namespace platform
