#pragma once

#include <memory>

namespace platform {
class Queue;
}

namespace host {

class HostIdentity;
class TrustedDevices;
class PairingWindow;
class VirtualDisplayManager;
class DatagramServer;
class MoveHereController;
class RunningApps;

// The services the server makes once and hands to every session. The session uses them and
// never releases them; a test may leave out what it does not use (null).
struct HostContext {
    std::shared_ptr<HostIdentity> identity;
    std::shared_ptr<TrustedDevices> trusted;
    std::shared_ptr<PairingWindow> pairing;
    std::shared_ptr<VirtualDisplayManager> displays;
    std::shared_ptr<DatagramServer> datagrams;
    std::shared_ptr<MoveHereController> moveHere;
    std::shared_ptr<RunningApps> apps;
    // Starts and stops every session's sound capture, one at a time.
    std::shared_ptr<platform::Queue> audioControl;
};

} // namespace host
