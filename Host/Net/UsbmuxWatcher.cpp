#include "Host/Net/UsbmuxWatcher.h"

#include "LyntKit/Common/LyntNetwork.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Network/TcpConnection.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace host {
namespace {

using namespace std::chrono_literals;
using platform::ConnectionState;

constexpr platform::Duration kListenRetry = 5s;
// For a connection that stopped or a reply that could not be used; kRefusedRetry is for a clear
// answer with a nonzero number.
constexpr platform::Duration kConnectRetry = 5s;
constexpr platform::Duration kRefusedRetry = 750ms;
// A tunnel open longer than this before it ends without a hello starts the back-off anew.
constexpr platform::Duration kLongTunnel = 10s;
constexpr platform::Duration kAfterUse = 1s;
constexpr platform::Duration kAfterUnauthenticated = 10s;
// Quick drops beyond this many all wait the longest back-off.
constexpr int kBackoffSteps = 4;
constexpr platform::Duration kLongestBackoff = 10s;

// Waiting counts as stopped too: the watcher cancels such a connection and retries on its own
// timer.
bool isStopped(ConnectionState::Kind kind) {
    return kind == ConnectionState::Kind::waiting || kind == ConnectionState::Kind::failed;
}

bool isResult(const Usbmux::Dictionary& reply) {
    const auto* type = Usbmux::string(reply, "MessageType");
    return type && *type == "Result";
}

// 1, 2, 4, 8 s after 0 ... 3 earlier quick drops, then 10 s.
platform::Duration backoff(int quickDrops) {
    // Returning first keeps the shift below within 0 to 3; the max there guards against a negative
    // shift, which would be undefined.
    if (quickDrops >= kBackoffSteps) return kLongestBackoff;
    return std::chrono::seconds(1 << std::max(quickDrops, 0));
}

} // namespace

// The methods below use shared_from_this and weak_from_this, which need an object already owned by
// a shared_ptr.
std::shared_ptr<UsbmuxWatcher> UsbmuxWatcher::make(platform::Runtime& runtime, std::string socketPath) {
    return std::shared_ptr<UsbmuxWatcher>(new UsbmuxWatcher(runtime, std::move(socketPath)));
}

UsbmuxWatcher::UsbmuxWatcher(platform::Runtime& runtime, std::string socketPath)
    : runtime_(runtime),
      socketPath_(std::move(socketPath)),
      queue_(runtime.makeQueue(std::string(platform::kAppIdentifier) + ".usbmux")) {}

// Stores the handler on the caller's thread, without going through the queue, so call it before
// start. A tunnel accepted while no handler is set is cancelled.
void UsbmuxWatcher::setOnTunnel(TunnelHandler handler) {
    onTunnel_ = std::move(handler);
}

void UsbmuxWatcher::start() {
    queue_->async([self = shared_from_this()] { self->listen(); });
}

void UsbmuxWatcher::tunnelEnded(std::int64_t deviceID, bool wasUsed, bool authenticated) {
    queue_->async([self = shared_from_this(), deviceID, wasUsed, authenticated] {
        self->endTunnel(deviceID, wasUsed, authenticated);
    });
}

// Listening

void UsbmuxWatcher::listen() {
    // Only the attached set is rebuilt by a new Listen. Busy marks and back-off times stay, so a
    // device reported again gets no second tunnel beside an open one and no shorter wait.
    auto connection = platform::makeUnixConnection(runtime_, socketPath_);
    listenConnection_ = connection;
    // After a Listen the daemon reports every attached device again.
    attached_.clear();
    // The handler holds the connection weakly, since a connection owning a handler that owns it
    // would never be freed; listenConnection_ is the strong reference.
    connection->setStateHandler([weak = weak_from_this(), weakConnection = std::weak_ptr(connection)](
                                    const ConnectionState& state) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection) return;
        if (isStopped(state.kind)) {
            self->restartListening(connection);
        } else if (state.kind == ConnectionState::Kind::ready) {
            Usbmux::send(Usbmux::listenRequest(), *connection);
            Usbmux::receive(connection, [weak, weakConnection](std::optional<Usbmux::Dictionary> reply) {
                auto self = weak.lock();
                auto connection = weakConnection.lock();
                if (self && connection) self->onListenReply(connection, reply);
            });
        }
    });
    connection->start(queue_);
}

void UsbmuxWatcher::onListenReply(const std::shared_ptr<platform::Connection>& connection,
                                  const std::optional<Usbmux::Dictionary>& reply) {
    // A reply from a connection that has since been given up must not restart the current one.
    if (connection != listenConnection_) return;
    const std::int64_t* number = reply ? Usbmux::integer(*reply, "Number") : nullptr;
    if (number && *number == 0 && isResult(*reply)) {
        lynt::LyntLog::info("usbmux: Listen accepted (0)");
        readEvents(connection);
        return;
    }
    const std::string reason = number ? std::to_string(*number) : "invalid reply";
    lynt::LyntLog::info("usbmux: Listen failed (" + reason + "), retrying");
    restartListening(connection);
}

void UsbmuxWatcher::readEvents(const std::shared_ptr<platform::Connection>& connection) {
    // Each event is handled before the next receive is started, so events take effect in the order
    // they arrive.
    Usbmux::receive(connection, [weak = weak_from_this(), weakConnection = std::weak_ptr(connection)](
                                    std::optional<Usbmux::Dictionary> event) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection || connection != self->listenConnection_) return;
        if (!event) {
            self->restartListening(connection);
            return;
        }
        self->handleEvent(*event);
        self->readEvents(connection);
    });
}

void UsbmuxWatcher::handleEvent(const Usbmux::Dictionary& event) {
    const auto* type = Usbmux::string(event, "MessageType");
    const auto* device = Usbmux::integer(event, "DeviceID");
    // An event without a type or device number is skipped, and reading goes on.
    if (!type || !device) return;
    if (*type == "Attached") {
        const auto* properties = Usbmux::dictionary(event, "Properties");
        const auto* connectionType = properties ? Usbmux::string(*properties, "ConnectionType") : nullptr;
        if (!connectionType || *connectionType != "USB") return;
        // A repeated Attached starts no second tunnel: the set keeps one entry, and connect
        // returns while the device is busy.
        attached_.insert(*device);
        connectSoon(*device);
    } else if (*type == "Detached") {
        // A tunnel still open keeps busy and openedAt until it ends.
        attached_.erase(*device);
        // Forgetting the back-off lets a device that is plugged in again connect at once.
        notBefore_.erase(*device);
        quickDrops_.erase(*device);
    }
}

void UsbmuxWatcher::restartListening(const std::shared_ptr<platform::Connection>& connection) {
    // One failure can arrive both through the state handler and through a pending receive. The
    // first clears listenConnection_, so the second stops here and only one new Listen is
    // scheduled. Callers pass their own shared_ptr, which keeps the connection alive for the
    // cancel after the reset.
    if (!connection || connection != listenConnection_) return;
    listenConnection_.reset();
    connection->cancel();
    queue_->asyncAfter(kListenRetry, [self = shared_from_this()] { self->listen(); });
}

// Tunnels

void UsbmuxWatcher::connectSoon(std::int64_t device) {
    // A deadline 3 s ahead gives a wait of 3 s, one already past gives zero. Several timers may be
    // pending for one device; connect sorts them out when they fire.
    const auto found = notBefore_.find(device);
    const platform::Duration delay =
        found == notBefore_.end() ? platform::Duration::zero()
                                  : std::max(found->second - queue_->now(), platform::Duration::zero());
    queue_->asyncAfter(delay, [self = shared_from_this(), device] { self->connect(device); });
}

void UsbmuxWatcher::connect(std::int64_t device) {
    // Checked when the timer fires, because the device may have been detached, or another timer
    // may have begun a tunnel, during the wait.
    if (!attached_.contains(device) || busy_.contains(device)) return;
    if (const auto found = notBefore_.find(device); found != notBefore_.end() && found->second > queue_->now()) {
        // Woken before the back-off is over (it was lengthened meanwhile): try again when it is.
        connectSoon(device);
        return;
    }
    // The mark covers both the attempt and the open tunnel; retry or endTunnel removes it.
    busy_.insert(device);
    auto connection = platform::makeUnixConnection(runtime_, socketPath_);
    connecting_[device] = connection;
    connection->setStateHandler([weak = weak_from_this(), weakConnection = std::weak_ptr(connection),
                                 device](const ConnectionState& state) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection) return;
        if (isStopped(state.kind)) {
            self->retry(device, connection, kConnectRetry);
        } else if (state.kind == ConnectionState::Kind::ready) {
            Usbmux::send(Usbmux::connectRequest(device, lynt::LyntNetwork::usbPort), *connection);
            // Reads the reply and not a byte more: what follows on this connection is the device's
            // own stream, meant for the tunnel's reader.
            Usbmux::receive(connection, [weak, weakConnection, device](std::optional<Usbmux::Dictionary> reply) {
                auto self = weak.lock();
                auto connection = weakConnection.lock();
                if (self && connection) self->onConnectReply(device, connection, reply);
            });
        }
    });
    connection->start(queue_);
}

void UsbmuxWatcher::onConnectReply(std::int64_t device, const std::shared_ptr<platform::Connection>& connection,
                                   const std::optional<Usbmux::Dictionary>& reply) {
    const auto found = connecting_.find(device);
    // Ignores a reply for an attempt that retry has already dropped or a newer one has replaced.
    if (found == connecting_.end() || found->second != connection) return;
    const std::int64_t* number = reply && isResult(*reply) ? Usbmux::integer(*reply, "Number") : nullptr;
    if (!number) {
        retry(device, connection, kConnectRetry);
        return;
    }
    if (*number != 0) {
        // Refused, typically because nothing listens on the device's port yet.
        retry(device, connection, kRefusedRetry);
        return;
    }
    // The connection is the tunnel now: its later failures are its session's, not a retry's.
    connecting_.erase(found);
    // With its entry gone from connecting_, the watcher keeps no reference of its own to the
    // connection.
    connection->setStateHandler({});
    // Time counts from the daemon's acceptance, not from the start of the attempt; endTunnel uses
    // it to tell long tunnels from quick drops.
    openedAt_[device] = queue_->now();
    if (onTunnel_) {
        onTunnel_(connection, queue_, device);
    } else {
        connection->cancel();
    }
}

void UsbmuxWatcher::retry(std::int64_t device, const std::shared_ptr<platform::Connection>& connection,
                          platform::Duration after) {
    // As in restartListening, the same failure may be reported twice; the second finds no matching
    // entry and changes nothing.
    const auto found = connecting_.find(device);
    if (found == connecting_.end() || found->second != connection) return;
    connecting_.erase(found);
    connection->cancel();
    busy_.erase(device);
    // Set before connectSoon, which reads it to work out the delay. Failed attempts leave
    // quickDrops_ alone, as only tunnels that opened count there.
    notBefore_[device] = queue_->now() + after;
    connectSoon(device);
}

void UsbmuxWatcher::endTunnel(std::int64_t device, bool wasUsed, bool authenticated) {
    busy_.erase(device);
    std::optional<platform::TimePoint> opened;
    if (const auto found = openedAt_.find(device); found != openedAt_.end()) {
        opened = found->second;
        openedAt_.erase(found);
    }
    const platform::TimePoint now = queue_->now();

    platform::Duration delay;
    // The order of the cases matters: use outweighs everything else, and a tunnel that was not
    // authenticated waits the same time however long it was open, leaving the drop count as it
    // was.
    if (wasUsed) {
        delay = kAfterUse;
        quickDrops_.erase(device);
    } else if (!authenticated) {
        delay = kAfterUnauthenticated;
    } else if (opened && now - *opened > kLongTunnel) {
        delay = kAfterUse;
        // Counts this end as the first drop, so a quick one after it waits backoff(1) = 2 s.
        quickDrops_[device] = 1;
    } else {
        // A device without an entry starts at 0. Quick drops in a row wait 1, 2, 4, 8, then 10 s,
        // while the count goes 1, 2, 3, 4 and stays at 4.
        int& drops = quickDrops_[device];
        delay = backoff(drops);
        drops = std::min(drops + 1, kBackoffSteps);
    }
    // Runs for a detached device too, but connect then finds it missing from attached_ and does
    // nothing.
    notBefore_[device] = now + delay;
    connectSoon(device);
}

} // namespace host
