#pragma once

#include "Platform/Media/AudioTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Queue;

using AudioObjectID = std::uint32_t;
using AudioDeviceIOProcID = std::uint64_t; // 0: none

namespace audio_hardware_status {
inline constexpr OSStatus notRunning = 0x73746F70;      // 'stop'
inline constexpr OSStatus unspecified = 0x77686174;     // 'what'
inline constexpr OSStatus badObject = 0x216F626A;       // '!obj'
inline constexpr OSStatus badDevice = 0x21646576;       // '!dev'
inline constexpr OSStatus illegalOperation = 0x6E6F7065; // 'nope'
inline constexpr OSStatus parameterError = -50;
} // namespace audio_hardware_status

enum class TapMuteBehavior : std::int32_t { unmuted = 0, muted = 1, mutedWhenTapped = 2 };

// A process tap: a stereo mix of every process's output except the excluded ones (global), or
// of the listed ones only.
struct TapDescription {
    std::vector<AudioObjectID> processes;
    bool exclusive = true; // processes lists the ones left out
    bool mixdownToStereo = true;
    std::string uuid;
    std::string name;
    bool isPrivate = false;
    TapMuteBehavior muteBehavior = TapMuteBehavior::unmuted;
};

// The description an aggregate device is created from; the fields are the dictionary's keys
// ("name", "uid", "master", "private", "stacked", "tapautostart", "subdevices", "taps").
struct AggregateDeviceDescription {
    struct SubDevice {
        std::string uid;
        friend bool operator==(const SubDevice&, const SubDevice&) = default;
    };
    struct Tap {
        bool drift = false;
        std::string uid;
        friend bool operator==(const Tap&, const Tap&) = default;
    };
    std::string name;
    std::string uid;
    std::string master;
    bool isPrivate = false;
    bool stacked = false;
    bool tapAutoStart = false;
    std::vector<SubDevice> subdevices;
    std::vector<Tap> taps;
};

// The IO procedure's body: the input buffers of one IO cycle.
using AudioDeviceIOBlock = std::function<void(const AudioBufferList& input)>;

// The audio hardware: process objects, process taps, aggregate devices and IO procedures.
// Calls may come from any thread; each answers with a status (0 is success).
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // The system object's process objects ('prs#').
    virtual OSStatus processObjectList(std::vector<AudioObjectID>& processes) = 0;
    // A process object's bundle ID ('pbid').
    virtual OSStatus processBundleID(AudioObjectID process, std::string& bundleID) = 0;

    virtual OSStatus createProcessTap(const TapDescription& description, AudioObjectID& tap) = 0;
    virtual OSStatus destroyProcessTap(AudioObjectID tap) = 0;
    // The tap's stream format ('tmft').
    virtual OSStatus tapFormat(AudioObjectID tap, AudioStreamBasicDescription& format) = 0;

    // The device that plays system sounds ('sOut'), and a device's unique ID ('uid ').
    virtual OSStatus defaultSystemOutputDevice(AudioObjectID& device) = 0;
    virtual OSStatus deviceUID(AudioObjectID device, std::string& uid) = 0;

    virtual OSStatus createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;

    // The block runs on the queue once per IO cycle while the device runs with this procedure.
    virtual OSStatus createIOProcID(AudioObjectID device, std::shared_ptr<Queue> queue, AudioDeviceIOBlock block,
                                    AudioDeviceIOProcID& proc) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
    virtual OSStatus startDevice(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
    // Once it returns the procedure's block does not run again until the device is started.
    virtual OSStatus stopDevice(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
};

// The audio hardware of the process: the installed backend, or one whose every call fails
// with notRunning while none is installed. Installed once at start (or by a test).
AudioHardware& audioHardware();
void installAudioHardware(AudioHardware* hardware);

} // namespace platform
