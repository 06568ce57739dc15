#pragma once

#include "Platform/Desktop/AudioHardware.h"
#include "Platform/Runtime/RepeatingTimer.h"

#include <map>
#include <mutex>
#include <optional>

namespace platform {

// The simulated computer's audio hardware: process objects, taps, aggregate devices and IO
// procedures, with failure statuses to inject. A running procedure hears two tones (channel 0
// at leftHz, the others at rightHz; a mono tap hears leftHz) in the tap's format. IO cycles
// come every ioFrames of the runtime's clock on the procedure's queue, or when a test calls
// deliver(). Configure before use; the calls themselves are thread-safe.
class SimAudioHardware final : public AudioHardware {
public:
    struct Process {
        AudioObjectID id = 0;
        std::optional<std::string> bundleID;
    };

    SimAudioHardware();
    ~SimAudioHardware() override;

    // Configuration.
    std::vector<Process> processes;
    OSStatus processListStatus = 0;
    AudioStreamBasicDescription tapStreamFormat; // 48 kHz float stereo, a buffer per channel
    OSStatus tapFormatStatus = 0;
    OSStatus createTapStatus = 0;
    std::optional<AudioObjectID> systemOutputDevice = 40;
    std::optional<std::string> systemOutputUID = std::string("SimBuiltInSpeakers");
    OSStatus createAggregateStatus = 0;
    OSStatus createIOProcStatus = 0;
    bool createIOProcGivesNone = false;
    OSStatus startStatus = 0;
    std::uint32_t ioFrames = 512;
    bool automaticIO = true;
    double leftHz = 1000;
    double rightHz = 440;
    double amplitude = 0.5;

    // Queues one IO cycle of `frames` frames for every running procedure.
    void deliver(std::uint32_t frames);

    // Inspection.
    std::size_t liveTaps() const;
    std::size_t liveAggregateDevices() const;
    std::size_t liveIOProcs() const;
    std::size_t runningIOProcs() const;
    std::optional<TapDescription> lastTap() const;
    std::optional<AggregateDeviceDescription> lastAggregateDevice() const;

    OSStatus processObjectList(std::vector<AudioObjectID>& processes) override;
    OSStatus processBundleID(AudioObjectID process, std::string& bundleID) override;
    OSStatus createProcessTap(const TapDescription& description, AudioObjectID& tap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus tapFormat(AudioObjectID tap, AudioStreamBasicDescription& format) override;
    OSStatus defaultSystemOutputDevice(AudioObjectID& device) override;
    OSStatus deviceUID(AudioObjectID device, std::string& uid) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProcID(AudioObjectID device, std::shared_ptr<Queue> queue, AudioDeviceIOBlock block,
                            AudioDeviceIOProcID& proc) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) override;
    OSStatus startDevice(AudioObjectID device, AudioDeviceIOProcID proc) override;
    OSStatus stopDevice(AudioObjectID device, AudioDeviceIOProcID proc) override;

private:
    struct Proc;
    struct Tone;

    mutable std::mutex mutex_;
    AudioObjectID nextID_ = 100;
    std::map<AudioObjectID, TapDescription> taps_;
    std::map<AudioObjectID, AggregateDeviceDescription> aggregates_;
    std::map<AudioDeviceIOProcID, std::shared_ptr<Proc>> procs_;
    std::optional<TapDescription> lastTap_;
    std::optional<AggregateDeviceDescription> lastAggregate_;

    void cycle(const std::shared_ptr<Proc>& proc, std::uint32_t frames);
};

} // namespace platform
