#pragma once

#include "Platform/Desktop/AudioHardware.h"
#include "Platform/Pulse/PulseContext.h"
#include "Platform/Pulse/PulseMainLoop.h"
#include "Platform/Pulse/PulseProcessTap.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// The audio hardware of a Linux desktop over libpulse, which serves PulseAudio and PipeWire
// (pipewire-pulse) alike: process objects are the server's clients that play, the process tap
// is a PulseProcessTap, and an aggregate device on the tap reads the tap's monitor with a
// PulseRecordStream whose every fragment becomes one IO cycle on the procedure's queue. The
// system output device is the default sink (the one the desktop played through before the tap).
//
// It connects at construction and again on the next call after the server has gone (a restart
// loses the running tap and stream with it; calls for them then fail or do nothing), and on every
// new connection first undoes a tap left behind by a host that died. One per process: a
// second would take the first's tap for a stale one. Destroying it stops what still runs and
// gives the desktop its sound back.
//
//   platform::PulseAudioHardware sound;            // the session's server
//   platform::installAudioHardware(&sound);        // until it goes: installAudioHardware(nullptr)
class PulseAudioHardware final : public AudioHardware {
public:
    // server: a libpulse server string ("unix:/run/user/1000/pulse/native"); empty for the session's.
    explicit PulseAudioHardware(std::string server = {});
    ~PulseAudioHardware() override;
    PulseAudioHardware(const PulseAudioHardware&) = delete;
    PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

    // Connected to a sound server now (connecting when not).
    bool connected();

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

    // Runs the call with the loop's lock held (and a connection to the server, when `connect`).
    template <class Call>
    OSStatus locked(bool connect, Call&& call);
    OSStatus stopLocked(Proc& proc);

    // Declared first so that it is destroyed last: everything below runs on its thread.
    PulseMainLoop loop_;
    PulseContext context_;
    PulseProcessTap tap_;
    // Guarded by the loop's lock, like everything on the server.
    AudioObjectID nextID_ = 1;
    AudioObjectID tapID_ = 0;
    std::map<AudioObjectID, std::string> aggregates_; // device -> the tap's UUID
    std::map<AudioDeviceIOProcID, std::shared_ptr<Proc>> procs_;
};

} // namespace platform
