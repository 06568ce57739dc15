#pragma once

// The host's one UDP endpoint, shared by every session. A session registers its token and
// datagram keys when it offers UDP; when a device's hello or keepalive with that token arrives on
// a flow with a newer sequence than any before, the flow is bound to the session, answered with
// helloAck and handed over as a DatagramLink through onAttach (on the endpoint's queue).
//
//   auto server = host::DatagramServer::make(runtime);      // port 7790 on every address
//   server->start();
//   server->registerToken({token, keys, [weak](std::shared_ptr<host::DatagramLink> link) { ... }});
//   server->unregister(token);

#include "Host/Net/DatagramLink.h"
#include "LyntKit/Common/LyntNetwork.h"
#include "LyntKit/Crypto/DatagramKeys.h"
#include "LyntKit/Datagram/DatagramOpener.h"
#include "Platform/Foundation/Bytes.h"
#include "Platform/Network/UdpFlow.h"
#include "Platform/Network/UdpListener.h"
#include "Platform/Runtime/Runtime.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace host {

class DatagramServer : public std::enable_shared_from_this<DatagramServer> {
public:
    struct Registration {
        lynt::Bytes token; // Datagram::tokenLength bytes, from Datagram::newToken()
        lynt::DatagramKeys keys;
        std::function<void(std::shared_ptr<DatagramLink>)> onAttach;
    };

    struct Options {
        // Numeric local address; "::" takes IPv4 and IPv6 devices.
        std::string host = "::";
        // 0 picks a free port (tests).
        std::uint16_t port = lynt::LyntNetwork::defaultPort;
        std::chrono::milliseconds retryDelay{3000};
        std::chrono::milliseconds unboundTimeout{10000};
        // Flows accepted and not (yet) bound; beyond this the oldest is cancelled.
        std::size_t maxUnboundFlows = 64;
    };

    static std::shared_ptr<DatagramServer> make(platform::Runtime& runtime, Options options);
    static std::shared_ptr<DatagramServer> make(platform::Runtime& runtime) { return make(runtime, Options{}); }

    // Starts listening; a listener that cannot be created or fails is re-created after 3 s.
    void start();
    // Cancels the listener and stops retrying.
    void stop();

    // Queued on the endpoint's queue. A token already registered with the same keys keeps its
    // sender (and so its sequence numbers, never reusing a nonce), opener and binding, and takes
    // the new onAttach; with other keys the entry starts afresh.
    void registerToken(Registration registration);
    // Queued on the endpoint's queue. A bound flow stays open.
    void unregister(lynt::Bytes token);

    // The port offered to devices: the configured one, or the one picked once listening.
    std::uint16_t port() const;

    const std::shared_ptr<platform::Queue>& queue() const { return queue_; }
    // Flows the endpoint keeps (bound, or accepted and waiting to be).
    std::size_t flowCount() const;

private:
    struct SessionState {
        SessionState(Registration registration);

        Registration registration;
        lynt::DatagramOpener opener;
        std::shared_ptr<DatagramSender> sender;
        std::shared_ptr<DatagramLink> link;
        std::optional<std::uint64_t> newestSequence;
    };

    DatagramServer(platform::Runtime& runtime, Options options);

    void listen();
    void scheduleListen();
    // Cancels the current listener, if any, and keeps this one.
    void replaceListener(std::shared_ptr<platform::UdpListener> listener);
    void accept(const std::shared_ptr<platform::UdpFlow>& flow);
    void handle(lynt::Bytes datagram, const std::shared_ptr<platform::UdpFlow>& flow, bool isNew);
    bool isBound(const platform::UdpFlow& flow) const;

    const Options options_;
    const std::shared_ptr<platform::Queue> queue_;
    std::atomic<std::uint16_t> boundPort_{0};

    // Queue only.
    bool stopped_ = false;
    // Written on the queue; read elsewhere only by flowCount().
    mutable std::mutex listenerMutex_;
    std::shared_ptr<platform::UdpListener> listener_;
    std::map<lynt::Bytes, std::unique_ptr<SessionState>> states_;
    std::deque<std::weak_ptr<platform::UdpFlow>> unbound_;
};

} // namespace host
