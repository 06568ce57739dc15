/*
 * Records the calls made on a compression session and answers them with statuses the test has set.
 * Submitted frames keep their output handlers until complete() is called with their index, so the
 * order and timing of outputs are up to the test. The factory copies its settings into a session
 * it creates and keeps a shared pointer to it, through which a test reaches the fake behind the
 * interface.
 */
#include "Tests/Support/FakeCompressionSession.h"

namespace testsupport {

using namespace platform;

MediaStatus FakeCompressionSession::setProperty(CompressionProperty key, PropertyValue value) {
    properties.emplace_back(key, value);
    return kMediaNoError;
}

MediaStatus FakeCompressionSession::copyProperty(CompressionProperty key, PropertyValue& value) const {
    if (key != CompressionProperty::usingHardwareAcceleratedEncoder || !usingHardware)
        return compression_status::propertyNotSupported;
    value = *usingHardware;
    return kMediaNoError;
}

MediaStatus FakeCompressionSession::prepareToEncodeFrames() {
    prepared = prepareStatus == kMediaNoError;
    return prepareStatus;
}

MediaStatus FakeCompressionSession::encodeFrame(PixelBufferRef image, MediaTime pts, MediaTime,
                                                std::optional<EncodeFrameOptions> options,
                                                CompressionOutputHandler handler) {
    if (invalidated) return compression_status::invalidSession;
    // Stored even when encodeStatus is an error, so indices count failed submissions too.
    submitted.push_back({std::move(image), pts, options, std::move(handler)});
    return encodeStatus;
}

void FakeCompressionSession::complete(std::size_t index, MediaStatus status, std::uint32_t flags,
                                      SampleBufferRef sample) const {
    // at() throws for an index not yet submitted. The handler stays stored, so it can still be
    // called after invalidate().
    submitted.at(index).handler(status, flags, std::move(sample));
}

MediaStatus FakeCompressionSessionFactory::create(std::int32_t width, std::int32_t height, VideoCodecType codec,
                                                  const EncoderRequirements& requirements,
                                                  std::shared_ptr<CompressionSession>& session) {
    // Recorded before the refusal checks, so refused attempts are listed as well.
    requests.push_back({width, height, codec, requirements});
    if (refuseAll || (refuseHardware && requirements.requireHardwareAcceleratedEncoder) ||
        (refuseHEVC && codec == VideoCodecType::hevc))
        return compression_status::encoderNotFound;
    auto fake = std::make_shared<FakeCompressionSession>();
    fake->usingHardware = sessionsUseHardware;
    fake->prepareStatus = prepareStatus;
    sessions.push_back(fake);
    session = fake;
    return kMediaNoError;
}

} // namespace testsupport
