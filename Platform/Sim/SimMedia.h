#pragma once

#include "Platform/Desktop/AudioHardware.h"
#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Sim/SimAudioHardware.h"
#include "Platform/Sim/SimScreenCapture.h"

namespace platform {

// The simulated computer's capture framework and audio hardware, installed as the process's
// (screenCaptureService(), audioHardware()) for as long as this object lives. Make it after the
// SimDesktop and before anything captures; destroy it after the last capturer and streamer.
class SimMedia {
public:
    SimMedia(SimDesktop& mac, Runtime& runtime) : capture_(mac, runtime) {
        installScreenCaptureService(&capture_);
        installAudioHardware(&audio_);
    }
    ~SimMedia() {
        installScreenCaptureService(nullptr);
        installAudioHardware(nullptr);
    }
    SimMedia(const SimMedia&) = delete;
    SimMedia& operator=(const SimMedia&) = delete;

    SimScreenCapture& capture() { return capture_; }
    SimAudioHardware& audio() { return audio_; }

private:
    SimScreenCapture capture_;
    SimAudioHardware audio_;
};

} // namespace platform
