#include "Platform/Media/CompressionSession.h"

#include "Platform/Media/FFmpegCompressionSession.h"

namespace platform {

namespace {

// No VAAPI path exists yet, so the software encoders serve the hardware wishes too; the
// session's usingHardwareAcceleratedEncoder property tells callers what really encodes.
class SoftwareCompressionSessionFactory final : public CompressionSessionFactory {
public:
    MediaStatus create(std::int32_t width, std::int32_t height, VideoCodecType codec, const EncoderRequirements&,
                       std::shared_ptr<CompressionSession>& session) override {
        return FFmpegCompressionSession::make(width, height, codec, session);
    }
};

} // namespace

std::shared_ptr<CompressionSessionFactory> systemCompressionSessionFactory() {
    static auto factory = std::make_shared<SoftwareCompressionSessionFactory>();
    return factory;
}

} // namespace platform
