#pragma once

#include "Platform/Media/CompressionSession.h"
#include "Platform/Media/HardwareEncoderProbe.h"

#include <functional>
#include <memory>

namespace platform {

// Chooses the encoder for each wish: a session that requires a hardware encoder is made only on
// a device the probe finds for its codec (else encoderNotFound, so the caller tries its next
// wish); every other session is software. Hardware sessions are FFmpeg's VA-API encoders
// unless a test supplies its own maker.
class SystemCompressionSessionFactory final : public CompressionSessionFactory {
public:
    using HardwareMaker = std::function<MediaStatus(std::int32_t width, std::int32_t height, VideoCodecType codec,
                                                    const HardwareEncoderDevice& device, bool lowLatencyRateControl,
                                                    std::shared_ptr<CompressionSession>& session)>;

    explicit SystemCompressionSessionFactory(std::shared_ptr<HardwareEncoderProbe> probe,
                                             HardwareMaker hardware = nullptr);

    MediaStatus create(std::int32_t width, std::int32_t height, VideoCodecType codec,
                       const EncoderRequirements& requirements,
                       std::shared_ptr<CompressionSession>& session) override;

private:
    std::shared_ptr<HardwareEncoderProbe> probe_;
    HardwareMaker hardware_;
};

} // namespace platform
