#include "Host/Audio/SystemAudioStreamer.h"

#include "LyntKit/Log/LyntLog.h"
#include "Platform/Crypto/SecureRandom.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Runtime/Runtime.h"

#include <chrono>
#include <cstdio>

namespace host {

namespace {

// A random (version 4) UUID in upper-case text.
std::string randomUUID() {
    platform::Bytes b = platform::secureRandomBytes(16);
    // These two bytes carry the version and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in
    // byte 8 becomes 0xBF. The other 122 bits stay random.
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the closing null.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string joined(const std::vector<std::pair<platform::AudioObjectID, std::string>>& processes) {
    std::string out;
    for (const auto& [id, bundleID] : processes) out += (out.empty() ? "" : ", ") + bundleID;
    return out;
}

} // namespace

// The constructor is private, so std::make_shared cannot reach it. Ownership by a shared_ptr is
// required: startOrThrow() gives the IO block a weak_from_this(), which would be empty otherwise.
std::shared_ptr<SystemAudioStreamer> SystemAudioStreamer::make(platform::Runtime& runtime,
                                                               platform::AudioHardware& hardware) {
    auto queue = runtime.makeQueue(std::string(platform::kAppIdentifier) + ".audio");
    return std::shared_ptr<SystemAudioStreamer>(new SystemAudioStreamer(std::move(queue), hardware));
}

SystemAudioStreamer::SystemAudioStreamer(std::shared_ptr<platform::Queue> queue, platform::AudioHardware& hardware)
    : queue_(std::move(queue)), hardware_(hardware) {}

SystemAudioStreamer::~SystemAudioStreamer() { stop(); }

void SystemAudioStreamer::start() {
    // A second start would lose the first tap and aggregate device to the system.
    if (tapID_ != 0) stop();
    try {
        // Each step that fails throws with the IDs made so far already stored, so the stop() below
        // releases just those before the error goes on to the caller.
        startOrThrow();
    } catch (const AudioCaptureError&) {
        stop();
        throw;
    }
}

void SystemAudioStreamer::startOrThrow() {
    // macOS's iPhone Mirroring application plays through the computer; tapping it would echo its sound.
    auto leftOut = processObjects({"com.apple.ScreenContinuity"});
    platform::TapDescription tap;
    for (const auto& [id, bundleID] : leftOut) tap.processes.push_back(id);
    tap.exclusive = true;
    tap.mixdownToStereo = true;
    tap.uuid = randomUUID();
    tap.name = "Ovalis";
    tap.isPrivate = true;
    tap.muteBehavior = platform::TapMuteBehavior::mutedWhenTapped;

    platform::AudioObjectID tapID = 0;
    if (platform::OSStatus status = hardware_.createProcessTap(tap, tapID); status != 0)
        throw AudioCaptureError::tap(status);
    tapID_ = tapID;

    auto description = tapFormat(tapID_);
    std::optional<platform::AudioFormat> format;
    if (description) format = platform::AudioFormat::fromDescription(*description);
    if (!format) throw AudioCaptureError::noFormat();

    auto outputUID = defaultOutputUID();
    if (!outputUID) throw AudioCaptureError::noOutputDevice();

    platform::AggregateDeviceDescription aggregate;
    aggregate.name = "Ovalis Sound";
    aggregate.uid = randomUUID();
    aggregate.master = *outputUID;
    aggregate.isPrivate = true;
    aggregate.stacked = false;
    aggregate.tapAutoStart = true;
    aggregate.subdevices = {{*outputUID}};
    aggregate.taps = {{true, tap.uuid}};
    platform::AudioObjectID aggregateID = 0;
    if (platform::OSStatus status = hardware_.createAggregateDevice(aggregate, aggregateID); status != 0)
        throw AudioCaptureError::aggregate(status);
    aggregateID_ = aggregateID;

    std::shared_ptr<OpusPacketEncoder> encoder = OpusPacketEncoder::make(*format, kBitRate);
    if (!encoder) throw AudioCaptureError::encoder();
    encoder_ = std::move(encoder);

    if (onFormat) onFormat(encoder_->formatInfo());

    std::weak_ptr<SystemAudioStreamer> weak = weak_from_this();
    platform::AudioDeviceIOProcID proc = 0;
    platform::OSStatus status = hardware_.createIOProcID(aggregateID_, queue_, [weak](const platform::AudioBufferList& input) {
        if (auto self = weak.lock()) self->process(input);
    }, proc);
    if (status != 0 || proc == 0) throw AudioCaptureError::start(status);
    procID_ = proc;
    if (platform::OSStatus started = hardware_.startDevice(aggregateID_, proc); started != 0)
        throw AudioCaptureError::start(started);

    // Only a system that has that application has anything to leave out.
    std::string left = leftOut.empty() ? "" : "leaving out [" + joined(leftOut) + "], ";
    bool interleaved = !(description->formatFlags & platform::audio_format_flags::isNonInterleaved);
    lynt::LyntLog::info("sound: tap started, muted on the computer while tapped, " + left +
                        std::to_string(std::int64_t(description->sampleRate)) + " Hz " +
                        std::to_string(description->channelsPerFrame) + " ch " +
                        (interleaved ? "interleaved" : "planar") + " \u2192 Opus " + "48000" + " Hz");
}

// Undoes the chain backwards: the procedure belongs to the aggregate device, and that device
// refers to the tap. Clearing the IDs makes a second call do nothing. sequence_ is kept, so packet
// numbers run on over a restart, while the next start() brings a new encoder with no old samples
// waiting.
void SystemAudioStreamer::stop() {
    if (tapID_ != 0) lynt::LyntLog::info("sound: tap stopped");
    if (aggregateID_ != 0) {
        if (procID_) {
            hardware_.stopDevice(aggregateID_, *procID_);
            hardware_.destroyIOProcID(aggregateID_, *procID_);
        }
        hardware_.destroyAggregateDevice(aggregateID_);
    }
    if (tapID_ != 0) hardware_.destroyProcessTap(tapID_);
    tapID_ = 0;
    aggregateID_ = 0;
    procID_.reset();
}

// Runs on queue_ for each IO call. The time is read once, so packets completed by the same call
// share it and only their sequence numbers differ.
void SystemAudioStreamer::process(const platform::AudioBufferList& input) {
    if (!encoder_) return;
    auto pcm = platform::PCMBuffer::wrap(encoder_->inputFormat(), input);
    if (!pcm || pcm->frameLength() == 0) return;
    auto uptime = std::chrono::duration_cast<std::chrono::nanoseconds>(queue_->now().time_since_epoch()).count();
    // Nanoseconds to whole microseconds: 1,234,567 becomes 1,234. A clock at or below zero gives
    // 0, as a negative count would turn into a huge unsigned number.
    std::uint64_t micros = uptime > 0 ? std::uint64_t(uptime) / 1000 : 0;
    for (lynt::Bytes& packet : encoder_->encode(*pcm)) {
        // Counted up first, so the first packet is number 1; a packet takes its number even when
        // no onPacket is set.
        ++sequence_;
        if (onPacket) onPacket(lynt::AudioPacket{sequence_, micros, std::move(packet)});
    }
}

// Matches by prefix, so "com.apple.ScreenContinuity.helper" would be found too. If the process
// list cannot be read the result is empty, and start() goes on with nothing left out; a process
// without a readable bundle ID is skipped.
std::vector<std::pair<platform::AudioObjectID, std::string>> SystemAudioStreamer::processObjects(
    const std::vector<std::string>& bundlePrefixes) {
    std::vector<std::pair<platform::AudioObjectID, std::string>> found;
    std::vector<platform::AudioObjectID> processes;
    if (hardware_.processObjectList(processes) != 0) return found;
    for (platform::AudioObjectID process : processes) {
        std::string bundleID;
        if (hardware_.processBundleID(process, bundleID) != 0 || bundleID.empty()) continue;
        for (const auto& prefix : bundlePrefixes) {
            if (bundleID.starts_with(prefix)) {
                found.emplace_back(process, bundleID);
                // A process that fits several prefixes is listed once.
                break;
            }
        }
    }
    return found;
}

std::optional<platform::AudioStreamBasicDescription> SystemAudioStreamer::tapFormat(platform::AudioObjectID tap) {
    platform::AudioStreamBasicDescription description;
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (hardware_.tapFormat(tap, description) != 0 || !(description.sampleRate > 0)) return std::nullopt;
    return description;
}

// A failed query, device 0 and a device without a readable UID all give none, which startOrThrow()
// reports as noOutputDevice.
std::optional<std::string> SystemAudioStreamer::defaultOutputUID() {
    platform::AudioObjectID device = 0;
    if (hardware_.defaultSystemOutputDevice(device) != 0 || device == 0) return std::nullopt;
    std::string uid;
    if (hardware_.deviceUID(device, uid) != 0) return std::nullopt;
    return uid;
}

} // namespace host
