#pragma once

// The host's connection front, on the main queue for the whole process: makes and keeps the
// services sessions share, listens on TCP 7790 while advertising the host by DNS-SD, takes USB
// tunnels, turns each accepted connection into a HostSession, keeps the sessions and the one
// active session (the newest hello wins), keeps the advertised state current and resets pairing.
//
//   auto server = host::HostServer::make(runtime, identity);          // production options
//   server->onEvent = [](const host::HostServer::Event& event) { ... };  // main queue
//   server->start();
//   server->accepting = false; server->updateAdvertisement();          // the model's toggle
//   server->resetPairing();
//
// Tests pass Options: port 0 on 127.0.0.1, a fake advertiser, an in-memory keychain, a UDP
// endpoint on port 0 and a usbmux socket path of their own.

#include "Host/Net/DatagramServer.h"
#include "Host/Net/HostContext.h"
#include "Host/Net/HostSession.h"
#include "Host/Net/UsbmuxWatcher.h"
#include "LyntKit/Wire/HostState.h"
#include "Platform/Keychain/Keychain.h"
#include "Platform/Network/Connection.h"
#include "Platform/Network/ServiceAdvertiser.h"
#include "Platform/Network/TcpListener.h"
#include "Platform/Runtime/RepeatingTimer.h"
#include "Platform/Runtime/Runtime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace host {

class HostIdentity;
class TrustedDevices;
class PairingWindow;

class HostServer : public std::enable_shared_from_this<HostServer> {
public:
    // The TCP listener could not be created or failed (the error's text for people).
    struct Failed {
        std::string text;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    // A device said hello and became the active session.
    struct Connected {
        std::string deviceName;
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    // A device completed pairing.
    struct Paired {
        std::string deviceName;
        friend bool operator==(const Paired&, const Paired&) = default;
    };
    // The TCP listener is ready.
    struct Listening {
        friend bool operator==(const Listening&, const Listening&) = default;
    };
    // The active session ended and no session is active.
    struct Disconnected {
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };
    using Event = std::variant<Failed, Connected, Paired, Listening, Disconnected>;

    // How long after a session ended the heap's free memory goes back to the system (once for
    // all the sessions that end meanwhile).
    static constexpr auto memoryReturnDelay = std::chrono::seconds(2);

    static constexpr std::string_view resetReason =
        "Pairing was reset on the computer. Pair again with the code in Ovalis Host.";

    struct Options {
        std::uint16_t port = 7790; // 0: any free port (tests)
        std::string bindAddress = "::";
        std::chrono::milliseconds listenerRetry{3000};
        std::chrono::milliseconds advertisementCheck{30000};
        DatagramServer::Options datagrams{};
        std::string usbmuxSocket = std::string(UsbmuxWatcher::defaultSocketPath);
        // None: DNS-SD through the Avahi daemon.
        std::shared_ptr<platform::ServiceAdvertiser> advertiser;
        // None: the keychain of this run.
        std::shared_ptr<platform::keychain::Keychain> keychain;
        // Connections not yet authenticated. One more from an address that holds the most per
        // address is cancelled at once; at the bound for all, a newcomer takes the place of the
        // oldest from the address that holds the most (see accept).
        std::size_t maxUnauthenticated = 32;
        std::size_t maxUnauthenticatedPerAddress = 8;
        // Authenticated connections of one device that have not said hello: a newer one
        // replaces the oldest.
        std::size_t maxWithoutHelloPerDevice = 2;
    };

    static std::shared_ptr<HostServer> make(platform::Runtime& runtime, std::shared_ptr<HostIdentity> identity,
                                            Options options);
    static std::shared_ptr<HostServer> make(platform::Runtime& runtime, std::shared_ptr<HostIdentity> identity) {
        return make(runtime, std::move(identity), Options{});
    }
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Main queue, like everything below.
    std::function<void(const Event&)> onEvent;
    bool accepting = true;

    // Once: the listener with its advertisement, the UDP endpoint, the USB watcher and the 30 s
    // advertisement check.
    void start();
    // Replaces the listener (and its advertisement).
    void startListener();
    // The service as advertised in this state.
    platform::ServiceRecord advertisement(lynt::HostState state) const;
    // Re-publishes when the state changed and a listener exists.
    void updateAdvertisement();
    // not accepting → notAccepting; a permission missing → needsPermissions; a session active →
    // inUse; else ready.
    lynt::HostState state() const;

    void accept(std::shared_ptr<platform::Connection> connection, std::shared_ptr<platform::Queue> queue,
                HostSession::Route route);
    // The targets of a session's onActive, onAuthorized and onEnded.
    void promote(const std::shared_ptr<HostSession>& session);
    void authorized(const std::shared_ptr<HostSession>& session);
    void remove(const std::shared_ptr<HostSession>& session);

    // A new static key, an empty trust store, and every session ended with the reset text.
    void resetPairing();

    const HostContext& context() const { return context_; }
    const std::shared_ptr<UsbmuxWatcher>& usb() const { return usb_; }
    const std::vector<std::shared_ptr<HostSession>>& sessions() const { return sessions_; }
    const std::shared_ptr<HostSession>& active() const { return active_; }
    std::optional<lynt::HostState> advertisedState() const { return advertisedState_; }
    // The listener's port once ready, else 0.
    std::uint16_t listeningPort() const;

private:
    struct Token {};

public:
    HostServer(Token, platform::Runtime& runtime, std::shared_ptr<HostIdentity> identity, Options options);

private:
    void report(const Event& event);
    void onListenerState(const std::shared_ptr<platform::TcpListener>& listener, const platform::ListenerState& state);
    void publish();
    // Whether the connection may come in; at the global bound, makes room for it first.
    bool admit(const platform::Connection& connection);
    void scheduleMemoryReturn();

    platform::Runtime& runtime_;
    const Options options_;
    const std::shared_ptr<platform::Queue> main_;
    HostContext context_;
    std::shared_ptr<UsbmuxWatcher> usb_;
    std::shared_ptr<platform::ServiceAdvertiser> advertiser_;

    std::shared_ptr<platform::TcpListener> listener_;
    std::vector<std::shared_ptr<HostSession>> sessions_;
    std::shared_ptr<HostSession> active_;
    // Sessions cancelled to make room, until they are removed: they no longer count as waiting.
    std::vector<const HostSession*> displaced_;
    bool memoryReturnScheduled_ = false;
    std::optional<lynt::HostState> advertisedState_;
    platform::RepeatingTimer stateTimer_;
    bool started_ = false;
};

} // namespace host
