#pragma once

#include "Platform/Media/CompressionSession.h"

#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

// A compression session that records what it is asked and delivers outputs only when the test
// says so (standing in for the session's own thread).
class FakeCompressionSession final : public platform::CompressionSession {
public:
    struct Submitted {
        platform::PixelBufferRef image;
        platform::MediaTime pts;
        std::optional<platform::EncodeFrameOptions> options;
        platform::CompressionOutputHandler handler;
    };

    std::vector<std::pair<platform::CompressionProperty, platform::PropertyValue>> properties;
    std::vector<Submitted> submitted;
    bool prepared = false;
    bool invalidated = false;
    platform::MediaStatus prepareStatus = platform::kMediaNoError;
    platform::MediaStatus encodeStatus = platform::kMediaNoError;
    std::optional<bool> usingHardware; // none: the property cannot be read

    platform::MediaStatus setProperty(platform::CompressionProperty key, platform::PropertyValue value) override;
    platform::MediaStatus copyProperty(platform::CompressionProperty key, platform::PropertyValue& value) const override;
    platform::MediaStatus prepareToEncodeFrames() override;
    platform::MediaStatus encodeFrame(platform::PixelBufferRef image, platform::MediaTime pts, platform::MediaTime,
                                      std::optional<platform::EncodeFrameOptions> options,
                                      platform::CompressionOutputHandler handler) override;
    void invalidate() override { invalidated = true; }

    // Calls the handler of submitted frame `index` as the session's thread would.
    void complete(std::size_t index, platform::MediaStatus status, std::uint32_t flags,
                  platform::SampleBufferRef sample) const;
};

// Creates fake sessions; refuses the wishes a test lists. Remembers every request.
class FakeCompressionSessionFactory final : public platform::CompressionSessionFactory {
public:
    struct Request {
        std::int32_t width, height;
        platform::VideoCodecType codec;
        platform::EncoderRequirements requirements;
    };

    bool refuseHardware = false;
    bool refuseHEVC = false;
    bool refuseAll = false;
    std::optional<bool> sessionsUseHardware;
    platform::MediaStatus prepareStatus = platform::kMediaNoError;
    std::vector<Request> requests;
    std::vector<std::shared_ptr<FakeCompressionSession>> sessions;

    platform::MediaStatus create(std::int32_t width, std::int32_t height, platform::VideoCodecType codec,
                                 const platform::EncoderRequirements& requirements,
                                 std::shared_ptr<platform::CompressionSession>& session) override;
};

} // namespace testsupport
