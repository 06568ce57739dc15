#pragma once

// Finds devices on a USB cable through the usbmux daemon and opens a tunnel to each one's port
// 7792. One connection to the daemon listens for Attached / Detached events (re-made 5 s after any
// failure); every attached USB device gets a tunnel, whose session the owner runs and reports back
// through tunnelEnded, which sets how long to wait before the next tunnel to that device.
//
//   auto usb = UsbmuxWatcher::make(runtime);               // socket "/var/run/usbmuxd"
//   usb->setOnTunnel([weakServer](std::shared_ptr<platform::Connection> tunnel,
//                                 std::shared_ptr<platform::Queue> queue, std::int64_t deviceID) {
//       // on the watcher's queue; the tunnel is already ready and runs on `queue`
//   });
//   usb->start();
//   ...
//   usb->tunnelEnded(deviceID, saidHello, authenticated);  // any thread, once per tunnel
//
// Everything runs on the watcher's serial queue. Times come from the runtime's monotonic clock.

#include "Host/Net/Usbmux.h"
#include "Platform/Network/Connection.h"
#include "Platform/Runtime/Queue.h"
#include "Platform/Runtime/Runtime.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace host {

class UsbmuxWatcher : public std::enable_shared_from_this<UsbmuxWatcher> {
public:
    using TunnelHandler = std::function<void(std::shared_ptr<platform::Connection> tunnel,
                                             std::shared_ptr<platform::Queue> queue, std::int64_t deviceID)>;

    static constexpr std::string_view defaultSocketPath = "/var/run/usbmuxd";

    // The runtime must outlive the watcher.
    static std::shared_ptr<UsbmuxWatcher> make(platform::Runtime& runtime,
                                               std::string socketPath = std::string(defaultSocketPath));

    UsbmuxWatcher(const UsbmuxWatcher&) = delete;
    UsbmuxWatcher& operator=(const UsbmuxWatcher&) = delete;

    // Set once, before start(). Receives each open tunnel on the watcher's queue; the device stays
    // busy (no other tunnel to it) until tunnelEnded is called for it.
    void setOnTunnel(TunnelHandler handler);

    // Begins listening on the watcher's queue. Call once.
    void start();

    // From any thread, once for each tunnel handed out, when its session is gone or was refused:
    // `wasUsed` when the device said hello in it, `authenticated` when its handshake completed
    // (both false for a tunnel refused because the host does not accept connections). How long
    // the tunnel was open is measured here.
    void tunnelEnded(std::int64_t deviceID, bool wasUsed, bool authenticated);

    // The queue named by the application identifier and "usbmux"; every daemon connection and
    // tunnel runs on it.
    const std::shared_ptr<platform::Queue>& queue() const { return queue_; }

private:
    UsbmuxWatcher(platform::Runtime& runtime, std::string socketPath);

    void listen();
    void onListenReply(const std::shared_ptr<platform::Connection>& connection,
                       const std::optional<Usbmux::Dictionary>& reply);
    void readEvents(const std::shared_ptr<platform::Connection>& connection);
    void handleEvent(const Usbmux::Dictionary& event);
    void restartListening(const std::shared_ptr<platform::Connection>& connection);

    void connectSoon(std::int64_t device);
    void connect(std::int64_t device);
    void onConnectReply(std::int64_t device, const std::shared_ptr<platform::Connection>& connection,
                        const std::optional<Usbmux::Dictionary>& reply);
    void retry(std::int64_t device, const std::shared_ptr<platform::Connection>& connection,
               platform::Duration after);
    void endTunnel(std::int64_t device, bool wasUsed, bool authenticated);

    platform::Runtime& runtime_;
    const std::string socketPath_;
    const std::shared_ptr<platform::Queue> queue_;
    TunnelHandler onTunnel_;

    // Queue only:
    std::shared_ptr<platform::Connection> listenConnection_;
    std::set<std::int64_t> attached_;
    std::set<std::int64_t> busy_;
    // The connection of each attempt still waiting for the daemon's Connect reply; the watcher
    // keeps it open until the reply or a retry.
    std::map<std::int64_t, std::shared_ptr<platform::Connection>> connecting_;
    std::map<std::int64_t, platform::TimePoint> notBefore_;
    std::map<std::int64_t, platform::TimePoint> openedAt_;
    std::map<std::int64_t, int> quickDrops_;
};

} // namespace host
