#pragma once

#include "Platform/Foundation/Bytes.h"
#include "Platform/Network/SocketAddress.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class UdpListener;

// The datagrams exchanged with one remote endpoint through a UdpListener's socket (a stand-in for
// a UDP connection accepted by a listener). Handlers run on the listener's queue. Replies leave
// from the local address the peer wrote to, so a multi-homed host answers from the address the
// device expects: the one of the flow's first datagram, or of a later one that the owner vouched
// for with replyFromLastDestination() (so a forged datagram cannot move the replies elsewhere).
//
// Sending never blocks: datagrams go into a bounded queue of the flow, drained on the listener's
// queue in batches (sendmmsg); when the socket buffer is full the drain waits for room rather
// than losing datagrams.
class UdpFlow : public std::enable_shared_from_this<UdpFlow> {
public:
    enum class State { setup, ready, cancelled };
    using StateHandler = std::function<void(State)>;
    using ReceiveHandler = std::function<void(Bytes datagram)>;

    ~UdpFlow();
    UdpFlow(const UdpFlow&) = delete;
    UdpFlow& operator=(const UdpFlow&) = delete;

    // Set before start(), on the listener's queue.
    void setStateHandler(StateHandler handler);
    void setReceiveHandler(ReceiveHandler handler);

    // On the listener's queue: keeps the flow, so that later datagrams from its peer come to it,
    // and reports ready. A flow that is never started is forgotten with its last reference.
    void start();

    // Any thread. Queues the datagrams whole, in order, or (when the flow's queue has no room for
    // all of them, or the flow is not ready) none of them; returns whether they were queued.
    bool send(std::vector<Bytes> datagrams);
    bool send(Bytes datagram);

    // Any thread. Drops what is still queued and reports cancelled on the listener's queue.
    void cancel();

    // On the listener's queue, typically from the receive handler once the datagram proved
    // genuine: replies leave from the address that the last datagram was sent to.
    void replyFromLastDestination();

    State state() const { return state_.load(std::memory_order_acquire); }
    const SocketAddress& remote() const { return remote_; }
    SocketAddress local() const;
    std::size_t queuedDatagrams() const;
    // Datagrams refused by send() because the queue was full.
    std::uint64_t droppedDatagrams() const { return dropped_.load(std::memory_order_relaxed); }

private:
    friend class UdpListener;

    struct Local {
        SocketAddress address; // the destination the peer wrote to; any = let the kernel choose
        unsigned interfaceIndex = 0;
    };

    UdpFlow(std::weak_ptr<UdpListener> listener, SocketAddress remote, std::size_t maxQueued);

    // Listener's queue only.
    void arrivedAt(Local destination);
    Local currentLocal() const;
    void deliver(Bytes datagram);
    // Moves up to `most` queued datagrams out, oldest first.
    std::vector<Bytes> takeQueued(std::size_t most);
    // Puts datagrams that could not be sent yet back in front of the queue.
    void putBack(std::vector<Bytes>& datagrams, std::size_t from);
    // True when more datagrams wait; otherwise the flow leaves the listener's send rotation.
    bool keepScheduled();
    void finishCancel();

    const std::weak_ptr<UdpListener> listener_;
    const SocketAddress remote_;
    const std::size_t maxQueued_;
    std::atomic<State> state_{State::setup};
    std::atomic<std::uint64_t> dropped_{0};

    mutable std::mutex mutex_;
    Local local_;
    Local lastDestination_;
    std::deque<Bytes> queue_;
    bool scheduled_ = false;

    // Listener's queue only.
    StateHandler stateHandler_;
    ReceiveHandler receiveHandler_;
    bool cancelReported_ = false;
};

} // namespace platform
