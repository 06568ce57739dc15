#pragma once

#include "Platform/Linux/LinuxNetworkInterfaces.h"
#include "Platform/Linux/LinuxSystemServices.h"
#include "Platform/Mac/MacPlatform.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimMac.h"
#include "Platform/Sim/SimMedia.h"

namespace platform {

// The backends the host runs on: the simulated Mac for everything a Linux desktop does not
// offer in the frameworks' terms, with the machine's real network interfaces and real commands.
// The one place that chooses them; tests build their own.
class HostPlatform {
public:
    explicit HostPlatform(Runtime& runtime) : mac_(runtime), media_(mac_, runtime) {}

    MacPlatform platform() {
        auto p = mac_.platform();
        p.network = &network_;
        p.system = &system_;
        return p;
    }
    SimMac& simulatedMac() { return mac_; }

private:
    SimMac mac_;
    // Capture and sound hardware of the simulated Mac, installed for the life of the platform.
    SimMedia media_;
    LinuxNetworkInterfaces network_;
    LinuxSystemServices system_;
};

} // namespace platform
