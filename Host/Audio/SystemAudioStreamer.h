#pragma once

#include "Host/Audio/AudioCaptureError.h"
#include "Host/Audio/OpusPacketEncoder.h"
#include "LyntKit/Wire/AudioPacket.h"
#include "LyntKit/Wire/MediaTypes.h"
#include "Platform/Desktop/AudioHardware.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class Queue;
class Runtime;
} // namespace platform

namespace host {

// Taps everything the computer plays (muted on the computer while tapped) and hands out Opus packets of
// 20 ms of 48 kHz stereo. start() and stop() run on the caller's queue (the shared sound-control
// queue); the IO procedure, the encoder and onPacket run on the streamer's own queue, onFormat
// on the caller of start(). Set the callbacks before start().
class SystemAudioStreamer : public std::enable_shared_from_this<SystemAudioStreamer> {
public:
    static constexpr int kBitRate = 128'000;

    static std::shared_ptr<SystemAudioStreamer> make(platform::Runtime& runtime,
                                                     platform::AudioHardware& hardware = platform::audioHardware());
    ~SystemAudioStreamer();
    SystemAudioStreamer(const SystemAudioStreamer&) = delete;
    SystemAudioStreamer& operator=(const SystemAudioStreamer&) = delete;

    std::function<void(const lynt::SoundFormat&)> onFormat;
    std::function<void(lynt::AudioPacket)> onPacket;

    // Throws AudioCaptureError after undoing whatever it had made. On a running streamer it
    // stops the running tap first.
    void start();
    // Safe at any time and more than once; once it returns no packet is made.
    void stop();

    const std::shared_ptr<platform::Queue>& queue() const { return queue_; }

private:
    SystemAudioStreamer(std::shared_ptr<platform::Queue> queue, platform::AudioHardware& hardware);

    void startOrThrow();
    void process(const platform::AudioBufferList& input);

    std::vector<std::pair<platform::AudioObjectID, std::string>> processObjects(
        const std::vector<std::string>& bundlePrefixes);
    std::optional<platform::AudioStreamBasicDescription> tapFormat(platform::AudioObjectID tap);
    std::optional<std::string> defaultOutputUID();

    std::shared_ptr<platform::Queue> queue_;
    platform::AudioHardware& hardware_;
    platform::AudioObjectID tapID_ = 0;
    platform::AudioObjectID aggregateID_ = 0;
    std::optional<platform::AudioDeviceIOProcID> procID_;
    std::shared_ptr<OpusPacketEncoder> encoder_;
    std::uint32_t sequence_ = 0;
};

} // namespace host
