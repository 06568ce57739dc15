// A host that taps the desktop's sound and then waits to be killed: `SoundTapHolder SERVER`
// prints "tapped" (or "failed STATUS") once the tap is made.
#include "Platform/Pulse/PulseAudioHardware.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    platform::PulseAudioHardware hardware(argv[1]);
    platform::TapDescription description;
    description.muteBehavior = platform::TapMuteBehavior::mutedWhenTapped;
    platform::AudioObjectID tap = 0;
    const platform::OSStatus status = hardware.createProcessTap(description, tap);
    if (status != 0) {
        std::printf("failed %d\n", int(status));
        return 1;
    }
    std::printf("tapped\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
