#include "Platform/Desktop/AudioHardware.h"

#include <atomic>

namespace platform {

namespace {

class AbsentAudioHardware final : public AudioHardware {
    static constexpr OSStatus kNotRunning = audio_hardware_status::notRunning;

public:
    OSStatus processObjectList(std::vector<AudioObjectID>&) override { return kNotRunning; }
    OSStatus processBundleID(AudioObjectID, std::string&) override { return kNotRunning; }
    OSStatus createProcessTap(const TapDescription&, AudioObjectID&) override { return kNotRunning; }
    OSStatus destroyProcessTap(AudioObjectID) override { return kNotRunning; }
    OSStatus tapFormat(AudioObjectID, AudioStreamBasicDescription&) override { return kNotRunning; }
    OSStatus defaultSystemOutputDevice(AudioObjectID&) override { return kNotRunning; }
    OSStatus deviceUID(AudioObjectID, std::string&) override { return kNotRunning; }
    OSStatus createAggregateDevice(const AggregateDeviceDescription&, AudioObjectID&) override { return kNotRunning; }
    OSStatus destroyAggregateDevice(AudioObjectID) override { return kNotRunning; }
    OSStatus createIOProcID(AudioObjectID, std::shared_ptr<Queue>, AudioDeviceIOBlock, AudioDeviceIOProcID&) override {
        return kNotRunning;
    }
    OSStatus destroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override { return kNotRunning; }
    OSStatus startDevice(AudioObjectID, AudioDeviceIOProcID) override { return kNotRunning; }
    OSStatus stopDevice(AudioObjectID, AudioDeviceIOProcID) override { return kNotRunning; }
};

AbsentAudioHardware absent;
std::atomic<AudioHardware*> installed{nullptr};

} // namespace

AudioHardware& audioHardware() {
    AudioHardware* h = installed.load(std::memory_order_acquire);
    return h ? *h : absent;
}

void installAudioHardware(AudioHardware* hardware) { installed.store(hardware, std::memory_order_release); }

} // namespace platform
