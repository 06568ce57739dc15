#include "Platform/Media/CompressionSession.h"

#include "Platform/Media/FFmpegCompressionSession.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace platform {

namespace {

// No VAAPI path exists yet, so the software encoders serve the hardware wishes too; the
// session's usingHardwareAcceleratedEncoder property tells callers what really encodes.
class SoftwareCompressionSessionFactory final : public CompressionSessionFactory {
public:
    MediaStatus create(std::int32_t width, std::int32_t height, VideoCodecType codec, const EncoderSpecification&,
                       std::shared_ptr<CompressionSession>& session) override {
        return FFmpegCompressionSession::make(width, height, codec, session);
    }
};

} // namespace

std::shared_ptr<CompressionSessionFactory> systemCompressionSessionFactory() {
    static std::once_flag quiet;
    // libx264 and libavcodec announce their settings at info level on every open.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    static auto factory = std::make_shared<SoftwareCompressionSessionFactory>();
    return factory;
}

} // namespace platform
