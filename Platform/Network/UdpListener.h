#pragma once

// A UDP socket that sorts incoming datagrams into flows by remote endpoint (a stand-in for a UDP
// listener and the connections it accepts).
//
//   auto listener = platform::UdpListener::make({.host = "::", .port = 7790, .dscp = 34});
//   listener->setStateHandler([](platform::UdpListener::State state, std::error_code error) { ... });
//   listener->setNewFlowHandler([](std::shared_ptr<platform::UdpFlow> flow, platform::Bytes first) {
//       // on the queue: keep the flow with flow->start(), or let it go
//   });
//   listener->start(queue);      // everything runs on `queue`
//
// A datagram from a peer with no started flow reaches the new-flow handler with a fresh flow that
// is not yet kept: the handler decides whether that peer gets any state at all, so a stream of
// spoofed sources costs nothing but the handler's check.

#include "Platform/Foundation/Bytes.h"
#include "Platform/Network/SocketAddress.h"
#include "Platform/Network/UdpFlow.h"
#include "Platform/Runtime/Queue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace platform {

class UdpListener : public std::enable_shared_from_this<UdpListener> {
public:
    struct Parameters {
        // Numeric local address; "::" takes IPv4 and IPv6 peers alike.
        std::string host = "::";
        // 0 picks a free port (see port()).
        std::uint16_t port = 0;
        // DSCP code point of outgoing datagrams; negative leaves it unset.
        int dscp = -1;
        // Socket buffers, raised so that a burst of a few thousand datagrams fits.
        int sendBufferBytes = 4 << 20;
        int receiveBufferBytes = 4 << 20;
        // Datagrams each flow may have waiting to be sent.
        std::size_t maxQueuedPerFlow = 4096;
    };

    enum class State { setup, ready, failed, cancelled };
    using StateHandler = std::function<void(State, std::error_code)>;
    using NewFlowHandler = std::function<void(std::shared_ptr<UdpFlow> flow, Bytes firstDatagram)>;

    // Throws std::system_error (EINVAL) when the host is not a numeric address.
    static std::shared_ptr<UdpListener> make(Parameters parameters);

    ~UdpListener();
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    void setStateHandler(StateHandler handler);
    void setNewFlowHandler(NewFlowHandler handler);

    // Opens and binds the socket on the queue, then reports ready, or failed with the error.
    void start(std::shared_ptr<Queue> queue);
    // Any thread once started (before, it only marks the listener cancelled): closes the socket
    // and cancels every flow.
    void cancel();

    State state() const { return state_.load(std::memory_order_acquire); }
    // The bound port once ready.
    std::uint16_t port() const { return boundPort_.load(std::memory_order_acquire); }
    std::size_t flowCount() const;
    // Times the socket's send buffer was full and the drain waited for room.
    std::uint64_t sendStalls() const { return sendStalls_.load(std::memory_order_relaxed); }

    struct Socket;

private:
    friend class UdpFlow;

    explicit UdpListener(Parameters parameters, SocketAddress local);

    void open();
    void fail(std::error_code error);
    void close();
    void awaitReadable();
    void readSome();
    void route(Bytes datagram, const SocketAddress& remote, UdpFlow::Local local);

    // From UdpFlow.
    void keep(const std::shared_ptr<UdpFlow>& flow);
    void forget(const UdpFlow& flow);
    void scheduleSend(std::shared_ptr<UdpFlow> flow);
    void drainSends();
    void awaitWritable();
    void retrySendsSoon();
    void onQueue(std::function<void()> work);

    const Parameters parameters_;
    const SocketAddress localAddress_;
    std::shared_ptr<Queue> queue_;
    std::atomic<State> state_{State::setup};
    std::atomic<std::uint16_t> boundPort_{0};
    std::atomic<std::uint64_t> sendStalls_{0};
    StateHandler stateHandler_;
    NewFlowHandler newFlowHandler_;

    // Queue only.
    std::unique_ptr<Socket> socket_;

    // Written on the queue, read from any thread by flowCount().
    mutable std::mutex flowsMutex_;
    std::unordered_map<SocketAddress, std::shared_ptr<UdpFlow>, SocketAddress::Hash> flows_;

    // Flows with datagrams waiting; producers on any thread, the drain on the queue.
    std::mutex sendMutex_;
    std::deque<std::shared_ptr<UdpFlow>> sendRotation_;
    bool drainPosted_ = false;
    bool waitingToWrite_ = false;
};

} // namespace platform
