#include "Platform/Media/SystemCompressionSessionFactory.h"

#include "Platform/Media/FFmpegCompressionSession.h"
#include "Platform/Media/VaapiEncoderProbe.h"

namespace platform {

SystemCompressionSessionFactory::SystemCompressionSessionFactory(std::shared_ptr<HardwareEncoderProbe> probe,
                                                                 HardwareMaker hardware)
    : probe_(std::move(probe)), hardware_(std::move(hardware)) {
    if (!hardware_)
        hardware_ = [](std::int32_t width, std::int32_t height, VideoCodecType codec,
                       const HardwareEncoderDevice& device, bool lowLatency,
                       std::shared_ptr<CompressionSession>& session) {
            return FFmpegCompressionSession::make(width, height, codec, session, device, lowLatency);
        };
}

MediaStatus SystemCompressionSessionFactory::create(std::int32_t width, std::int32_t height, VideoCodecType codec,
                                                    const EncoderRequirements& requirements,
                                                    std::shared_ptr<CompressionSession>& session) {
    if (!requirements.requireHardwareAcceleratedEncoder) return FFmpegCompressionSession::make(width, height, codec, session);
    std::optional<HardwareEncoderDevice> device = probe_ ? probe_->encoder(codec) : std::nullopt;
    if (!device) return compression_status::encoderNotFound;
    return hardware_(width, height, codec, *device, requirements.enableLowLatencyRateControl, session);
}

std::shared_ptr<CompressionSessionFactory> systemCompressionSessionFactory() {
    static auto factory = std::make_shared<SystemCompressionSessionFactory>(std::make_shared<VaapiEncoderProbe>());
    return factory;
}

} // namespace platform
