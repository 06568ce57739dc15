#include "Host/Net/HostServer.h"

#include "Host/Display/MoveHereController.h"
#include "Host/Display/VirtualDisplayManager.h"
#include "Host/System/ComputerName.h"
#include "Host/System/HostIdentity.h"
#include "Host/System/PairingWindow.h"
#include "Host/System/Permissions.h"
#include "Host/System/RunningApps.h"
#include "Host/System/TrustedDevices.h"
#include "LyntKit/Channel/StaticKeyStore.h"
#include "LyntKit/Common/LyntNetwork.h"
#include "LyntKit/Log/LyntLog.h"
#include "LyntKit/Wire/SessionRecords.h"
#include "Platform/Foundation/AllocatorTuning.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Keychain/KeychainFactory.h"
#include "Platform/Network/AvahiAdvertiser.h"

#include <algorithm>
#include <exception>

namespace host {

using lynt::LyntLog;

namespace {

std::shared_ptr<platform::ServiceAdvertiser> makeAdvertiser(std::shared_ptr<platform::ServiceAdvertiser> given) {
    auto advertiser = given ? std::move(given) : std::shared_ptr<platform::ServiceAdvertiser>(platform::AvahiAdvertiser::make());
    // Advertising is a convenience: its failures are logged, never the server's.
    advertiser->setErrorHandler([](const std::string& text) { LyntLog::error("host: " + text); });
    return advertiser;
}

} // namespace

std::shared_ptr<HostServer> HostServer::make(platform::Runtime& runtime, std::shared_ptr<HostIdentity> identity,
                                             Options options) {
    return std::make_shared<HostServer>(Token{}, runtime, std::move(identity), std::move(options));
}

// Builds the shared services only. Callbacks that need a weak reference to the server wait for
// start(), because shared_from_this has no owner to share while a constructor runs.
HostServer::HostServer(Token, platform::Runtime& runtime, std::shared_ptr<HostIdentity> identity, Options options)
    : runtime_(runtime), options_(std::move(options)), main_(runtime.mainQueue()) {
    // A null keychain option selects the system keychain.
    auto keychain = options_.keychain ? options_.keychain : platform::keychain::systemKeychain();
    context_.identity = std::move(identity);
    context_.trusted = std::make_shared<TrustedDevices>(keychain);
    context_.pairing = std::make_shared<PairingWindow>(runtime.clock(), main_);
    context_.displays = VirtualDisplayManager::make();
    context_.datagrams = DatagramServer::make(runtime, options_.datagrams);
    context_.moveHere = MoveHereController::make();
    context_.apps = RunningApps::make();
    context_.audioControl = runtime.makeQueue(std::string(platform::kAppIdentifier) + ".audio-control");
    usb_ = UsbmuxWatcher::make(runtime, options_.usbmuxSocket);
    advertiser_ = makeAdvertiser(options_.advertiser);
}

HostServer::~HostServer() {
    stateTimer_.cancel();
    if (listener_) listener_->cancel();
    advertiser_->withdraw();
    context_.datagrams->stop();
    // The weak references held by the session callbacks have expired by now, so no ending session
    // can reach remove() and change sessions_ during this loop.
    for (const auto& session : sessions_) session->channel->close();
}

void HostServer::report(const Event& event) {
    // Events are dropped while no handler is set.
    if (onEvent) onEvent(event);
}

void HostServer::start() {
    // A second call does nothing, so the listener, USB handler and timer are set up once.
    if (started_) return;
    started_ = true;
    startListener();
    context_.datagrams->start();
    std::weak_ptr<HostServer> weak = shared_from_this();
    usb_->setOnTunnel([weak, main = main_](std::shared_ptr<platform::Connection> tunnel,
                                           std::shared_ptr<platform::Queue> queue, std::int64_t deviceID) {
        // Moves from the watcher's callback to the main queue before touching the server. If the
        // server is gone by then, the tunnel is cancelled here, as no session will take it over.
        main->async([weak, tunnel, queue, deviceID] {
            if (auto self = weak.lock()) self->accept(tunnel, queue, HostSession::Route::usb(deviceID));
            else tunnel->cancel();
        });
    });
    usb_->start();
    stateTimer_ = platform::RepeatingTimer(main_, options_.advertisementCheck, [weak] {
        if (auto self = weak.lock()) self->updateAdvertisement();
    });
}

// ---- Listener and advertisement ----

void HostServer::startListener() {
    // listener_ is emptied before the cancel, so a state report caused by the cancel no longer
    // matches the current listener and is ignored.
    if (auto old = std::exchange(listener_, nullptr)) {
        old->cancel();
        advertiser_->withdraw();
    }
    std::shared_ptr<platform::TcpListener> listener;
    try {
        listener = platform::TcpListener::make(runtime_, options_.port, lynt::LyntNetwork::tcpParameters().socketOptions(),
                                               options_.bindAddress);
    } catch (const std::exception& error) {
        // A listener that cannot be created is reported and leaves listener_ null; the delayed
        // retry belongs to the failed state in onListenerState.
        report(Failed{error.what()});
        return;
    }
    // Recorded before the listener is ready, so that publish() has a state to send when the ready
    // report arrives.
    advertisedState_ = state();

    std::weak_ptr<HostServer> weakSelf = shared_from_this();
    std::weak_ptr<platform::TcpListener> weakListener = listener;
    listener->setStateHandler([weakSelf, weakListener](const platform::ListenerState& listenerState) {
        auto self = weakSelf.lock();
        auto current = weakListener.lock();
        if (self && current && self->listener_ == current) self->onListenerState(current, listenerState);
    });
    listener->setNewConnectionHandler([weakSelf](std::shared_ptr<platform::Connection> connection) {
        // Network connections pass no queue of their own, unlike USB tunnels, which bring the one
        // they were opened with.
        if (auto self = weakSelf.lock()) self->accept(std::move(connection), nullptr, HostSession::Route::network());
    });
    // Assigned before start so that the first state report already passes the handler's comparison
    // with listener_.
    listener_ = listener;
    listener->start(main_);
}

void HostServer::onListenerState(const std::shared_ptr<platform::TcpListener>& listener,
                                 const platform::ListenerState& listenerState) {
    using Kind = platform::ListenerState::Kind;
    if (listenerState.kind == Kind::ready) {
        publish();
        LyntLog::info("host: listening on TCP " + std::to_string(listener->port()) + " as " + computerName());
        report(Listening{});
    } else if (listenerState.kind == Kind::failed) {
        // Falls back to a default error when the failed state carries none.
        const auto error = listenerState.error.value_or(platform::NetworkError{});
        LyntLog::error("host: listener failed: " + error.description());
        advertiser_->withdraw();
        report(Failed{error.localizedDescription()});
        std::weak_ptr<HostServer> weak = shared_from_this();
        // startListener replaces the failed listener when the delay ends; the weak reference lets
        // the server be destroyed in the meantime.
        main_->asyncAfter(options_.listenerRetry, [weak] {
            if (auto self = weak.lock()) self->startListener();
        });
    }
}

std::uint16_t HostServer::listeningPort() const {
    // 0 stands for not listening; publish() relies on it to hold back until a port is known.
    if (!listener_ || listener_->state().kind != platform::ListenerState::Kind::ready) return 0;
    return listener_->port();
}

platform::ServiceRecord HostServer::advertisement(lynt::HostState hostState) const {
    // Falls back to the configured port when the listener is not ready.
    const auto port = listeningPort();
    return platform::ServiceRecord{
        computerName(),
        std::string(lynt::LyntNetwork::serviceType),
        "",
        port != 0 ? port : options_.port,
        {{std::string(lynt::LyntNetwork::txtIDKey), context_.identity->hostID()},
         {std::string(lynt::LyntNetwork::txtVersionKey), std::to_string(lynt::lyntProtocolVersion)},
         {std::string(lynt::LyntNetwork::txtStateKey), std::string(lynt::rawValue(hostState))}},
    };
}

// The listener advertises once it is ready; until then the state waits in advertisedState_.
void HostServer::publish() {
    if (!advertisedState_ || listeningPort() == 0) return;
    advertiser_->publish(advertisement(*advertisedState_));
}

lynt::HostState HostServer::state() const {
    // The order sets the priority: a host that is not accepting says so even with a session
    // active, and missing permissions hide inUse.
    if (!accepting) return lynt::HostState::notAccepting;
    if (!Permissions::screenRecordingAllowed() || !Permissions::accessibilityAllowed())
        return lynt::HostState::needsPermissions;
    if (active_) return lynt::HostState::inUse;
    return lynt::HostState::ready;
}

void HostServer::updateAdvertisement() {
    const auto now = state();
    // The timer calls this on every tick, so an unchanged state must not publish again.
    if (advertisedState_ && *advertisedState_ == now) return;
    // Returns before recording the state, so a state that could not be advertised is not taken for
    // one that was. With a listener that is not yet ready, the state is recorded and goes out once
    // it is.
    if (!listener_) return;
    advertisedState_ = now;
    publish();
}

// ---- Sessions ----

// The bounds on connections not yet authenticated hold, but strangers never starve newcomers:
// at the bound for all addresses, the newcomer is let in and the oldest waiting connection of the
// address holding the most goes, so a flood from a few addresses loses its own connections and a
// device from anywhere else still gets in. The bound per address refuses the newcomer itself.
bool HostServer::admit(const platform::Connection& connection) {
    const auto remote = connection.remoteEndpoint();
    const std::string address = remote ? remote->host : std::string();
    std::vector<std::pair<std::string, std::vector<HostSession*>>> byAddress; // oldest first
    std::size_t waiting = 0;
    for (const auto& session : sessions_) {
        if (session->isAuthorized() || std::ranges::count(displaced_, session.get())) continue;
        ++waiting;
        const std::string from = session->remoteHost();
        auto group = std::ranges::find(byAddress, from, &decltype(byAddress)::value_type::first);
        if (group == byAddress.end()) group = byAddress.insert(byAddress.end(), {from, {}});
        group->second.push_back(session.get());
    }
    const auto same = std::ranges::find(byAddress, address, &decltype(byAddress)::value_type::first);
    if (!address.empty() && same != byAddress.end() && same->second.size() >= options_.maxUnauthenticatedPerAddress)
        return false;
    if (waiting < options_.maxUnauthenticated) return true;
    if (byAddress.empty()) return false;
    // The first group of the largest size: on a tie, the address whose oldest came first.
    const auto most = std::ranges::max_element(byAddress, [](const auto& a, const auto& b) {
        return a.second.size() < b.second.size();
    });
    HostSession* oldest = most->second.front();
    LyntLog::info("host: too many connections waiting to authenticate; dropping the oldest from " +
                  (most->first.empty() ? std::string("a tunnel") : most->first));
    displaced_.push_back(oldest);
    oldest->channel->close();
    return true;
}

void HostServer::accept(std::shared_ptr<platform::Connection> connection, std::shared_ptr<platform::Queue> queue,
                        HostSession::Route route) {
    if (!accepting || !admit(*connection)) {
        connection->cancel();
        if (route.isUSB()) usb_->tunnelEnded(*route.usbDeviceID, false, false);
        return;
    }
    auto session = HostSession::make(runtime_, std::move(connection), std::move(queue), route, context_);
    std::weak_ptr<HostServer> weak = shared_from_this();
    session->onActive = [weak](const std::shared_ptr<HostSession>& s) {
        if (auto self = weak.lock()) self->promote(s);
    };
    session->onAuthorized = [weak](const std::shared_ptr<HostSession>& s) {
        if (auto self = weak.lock()) self->authorized(s);
    };
    session->onPaired = [weak](const std::string& name) {
        if (auto self = weak.lock()) self->report(Paired{name});
    };
    session->onEnded = [weak](const std::shared_ptr<HostSession>& s) {
        if (auto self = weak.lock()) self->remove(s);
    };
    sessions_.push_back(session);
    session->start();
}

void HostServer::promote(const std::shared_ptr<HostSession>& session) {
    if (active_ && active_ != session) {
        // Set before end() so that the old session already knows it was displaced while it shuts
        // down. The text it ends with names the device taking over.
        active_->takenOver = true;
        active_->end(session->deviceName + std::string(HostSession::takeoverSuffix));
    }
    // Once this is the new session, a later onEnded from the old one no longer matches in
    // remove(), so no Disconnected event follows the takeover.
    active_ = session;
    report(Connected{session->deviceName});
    updateAdvertisement();
}

// A device's connections that authenticated and said nothing more each hold a channel and its
// buffers; past the bound per device the oldest goes, so a paired device cannot pile them up and
// its newest connection always stays.
void HostServer::authorized(const std::shared_ptr<HostSession>& session) {
    std::vector<HostSession*> waiting; // oldest first
    for (const auto& other : sessions_) {
        if (other->isAuthorized() && !other->wasUsed && !other->ended && other->deviceID == session->deviceID &&
            !std::ranges::count(displaced_, other.get()))
            waiting.push_back(other.get());
    }
    for (std::size_t i = 0; i + options_.maxWithoutHelloPerDevice < waiting.size(); ++i) {
        LyntLog::info("host: " + session->deviceName + " has too many connections that haven’t said hello; closing the oldest");
        displaced_.push_back(waiting[i]);
        waiting[i]->channel->close();
    }
}

void HostServer::remove(const std::shared_ptr<HostSession>& session) {
    std::erase(sessions_, session);
    std::erase(displaced_, session.get());
    scheduleMemoryReturn();
    if (active_ == session) {
        active_.reset();
        report(Disconnected{});
        updateAdvertisement();
    }
    if (session->route.isUSB()) usb_->tunnelEnded(*session->route.usbDeviceID, session->wasUsed, !session->deviceID.empty());
}

// What ended sessions and closed connections freed lies between live allocations, where the
// heap would keep it; it goes back once their ends have settled, however many come and go.
void HostServer::scheduleMemoryReturn() {
    if (memoryReturnScheduled_) return;
    memoryReturnScheduled_ = true;
    std::weak_ptr<HostServer> weak = shared_from_this();
    main_->asyncAfter(memoryReturnDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->memoryReturnScheduled_ = false;
        platform::returnFreeMemory();
    });
}

void HostServer::resetPairing() {
    // The key is replaced and the trusted list emptied before any session ends, so a device that
    // reconnects at once meets the new key and is no longer trusted.
    auto key = lynt::StaticKeyStore::replace(HostIdentity::keyService(), options_.keychain);
    context_.identity->setStaticKey(std::move(key));
    context_.trusted->removeAll();
    // Iterates over a copy, because ending a session can lead to remove(), which erases from
    // sessions_.
    const auto everyone = sessions_;
    for (const auto& session : everyone) session->end(std::string(resetReason));
}

} // namespace host
