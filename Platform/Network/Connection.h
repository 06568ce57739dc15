#pragma once

// A bidirectional byte stream (a stand-in for the Network framework's connections).
//
//   auto connection = platform::TcpConnection::connect(runtime, "192.168.1.20", 7790, options);
//   connection->setStateHandler([](const platform::ConnectionState& state) { ... });
//   connection->start(queue);                        // handlers and completions all run on `queue`
//   connection->receive(4, [](std::optional<Bytes> content, bool isComplete, std::optional<NetworkError> error) {
//       // exactly 4 bytes; at the end of the stream whatever was left (possibly none) with
//       // isComplete set and no error
//   });
//   connection->send(bytes, [](std::optional<NetworkError> error) { ... });   // any thread, call order
//   connection->cancel();                            // graceful: queued bytes still go out
//
// Incoming bytes are read ahead up to 1 MiB beyond what receives have asked for (the buffer grows
// towards that only while bytes come faster than they are taken); the body of a large receive is
// read straight into the buffer it is delivered in, which grows as its bytes arrive. Sends waiting together go
// out as one gathered write.
//
// States: setup -> preparing -> ready, then failed(error) or cancelled; waiting(error) is reserved
// for a connection that waits for the network to change. A connection handed over already ready
// (accepted and started elsewhere) must not be started again.

#include "Platform/Foundation/Bytes.h"
#include "Platform/Network/Endpoint.h"
#include "Platform/Network/NetworkError.h"
#include "Platform/Runtime/Queue.h"
#include "Platform/Runtime/WorkItem.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace platform {

struct ConnectionState {
    enum class Kind { setup, preparing, ready, waiting, failed, cancelled };

    Kind kind = Kind::setup;
    std::optional<NetworkError> error; // waiting and failed only

    static ConnectionState of(Kind kind, std::optional<NetworkError> error = std::nullopt) { return {kind, error}; }
    bool operator==(const ConnectionState&) const = default;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using StateHandler = std::function<void(const ConnectionState&)>;
    using ReceiveCompletion =
        std::function<void(std::optional<Bytes> content, bool isComplete, std::optional<NetworkError> error)>;
    using SendCompletion = std::function<void(std::optional<NetworkError> error)>;

    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Replaces the state handler; it is called on the connection's queue.
    void setStateHandler(StateHandler handler);
    // Starts a connection in the setup state; ignored in any other state.
    void start(std::shared_ptr<Queue> queue);
    ConnectionState state() const;
    // The queue given to start(), or null before.
    std::shared_ptr<Queue> queue() const;

    // Any thread. Completions run on the connection's queue, in request order.
    void receive(std::size_t exactly, ReceiveCompletion completion);
    // Any thread. Offers a buffer a receive delivered, once its owner is done with it, to hold the
    // body of a later large receive: a frame stream then reads into memory already mapped instead
    // of a fresh allocation each time. Only one is kept, and none over a few MiB.
    void reuse(Bytes buffer);
    // Any thread; bytes go out in call order, one write at a time. The completion runs on the
    // connection's queue once the bytes are written, or with an error (ECANCELED after cancel()).
    void send(Bytes data, SendCompletion completion = {});
    // The two parts back to back, as one write (a frame's length and its body, without joining them).
    void send(Bytes head, Bytes body, SendCompletion completion = {});
    // Any thread. A large body already written, to fill for a later send instead of a fresh
    // allocation that must be zeroed first; empty when none is kept. Its contents are what was sent.
    Bytes takeSentBuffer();
    // Any thread. Reports cancelled, lets queued sends go out, shuts down the sending side, reads
    // and discards until the peer's end of stream or one second, then closes. Pending receives
    // complete with ECANCELED after the cancelled state.
    void cancel();

    std::optional<Endpoint> remoteEndpoint() const;

protected:
    Connection();

    // Transport hooks, called on the queue, each answered exactly once (later, on the queue) by the
    // matching report below.
    virtual void openTransport() = 0;                 // -> transportReady / transportFailed
    // Reads at least one byte into `into`, which stays untouched until the report; with `fill`,
    // may keep reading until `into` is full, the stream ends or an error comes (it then reports the
    // bytes it has, if any, and leaves the end or error to the next read).
    virtual void readSome(std::span<std::uint8_t> into, bool fill) = 0; // -> bytesArrived / endOfStream / transportFailed
    // Writes every buffer, in order, as one write.
    virtual void writeAll(const std::vector<BytesView>& buffers) = 0; // -> writeFinished / transportFailed
    virtual void shutdownSend() = 0;                  // no report
    virtual void closeTransport() = 0;                // no report; pending hooks may still report
    virtual std::optional<Endpoint> transportRemoteEndpoint() const = 0;

    void transportReady();
    void transportFailed(NetworkError error);
    void bytesArrived(std::size_t count);
    void endOfStream();
    void writeFinished();

    // For a transport that is open before start(): start() then reports ready at once. Its peer
    // is known from here on, so an accepted connection can be judged by it before it starts.
    void markOpen() {
        preOpened_ = true;
        auto remote = transportRemoteEndpoint();
        std::lock_guard lock(mutex_);
        remote_ = std::move(remote);
    }

private:
    struct Receive {
        std::size_t size;
        ReceiveCompletion completion;
    };
    struct Send {
        Bytes head;
        Bytes body;
        SendCompletion completion;
    };

    void setState(ConnectionState state);
    void onQueue(Task work);
    void pumpReceives();
    Bytes takeSpare();
    void readAhead();
    void drain();
    void readInto(std::span<std::uint8_t> into, bool fill = false);
    void growLarge(std::size_t needed = 0);
    void pumpWrites();
    void beginCancel();
    void finishCancel();
    void fail(NetworkError error);
    void failReceives(NetworkError error);
    void failSends(NetworkError error);

    mutable std::mutex mutex_;
    ConnectionState state_;
    std::shared_ptr<Queue> queue_;
    StateHandler stateHandler_;
    std::optional<Endpoint> remote_;
    std::deque<Send> sends_;
    bool sendsClosed_ = false;
    bool writeScheduled_ = false;
    Bytes spare_; // for the next large receive
    std::vector<Bytes> sent_; // written large bodies, for later sends
    std::size_t sentBytes_ = 0; // their capacities

    // Queue only:
    bool preOpened_ = false;
    std::deque<Receive> receives_;
    Bytes inbound_; // small reads and read-ahead; valid bytes [inboundHead_, inboundEnd_)
    std::size_t inboundHead_ = 0;
    std::size_t inboundEnd_ = 0;
    std::size_t readSpace_ = 0; // set in the constructor: what the next small read is offered
    std::size_t readOffered_ = 0; // what the read under way was offered
    Bytes drain_; // closing: what the peer's last bytes are read into
    Bytes large_; // the body of a large receive, read in place
    std::size_t largeFilled_ = 0;
    std::size_t largeWanted_ = 0; // the size the receive asked for; large_ grows towards it
    bool largeActive_ = false;
    bool endOfStream_ = false;
    bool reading_ = false;
    bool writing_ = false;
    std::deque<Send> writingNow_; // the sends of the write under way
    bool closing_ = false; // cancelled: draining towards close
    bool sendShutDown_ = false; // closing, and everything queued before cancel() is out
    bool peerEnded_ = false; // closing, and the peer's end of stream came before that
    bool closed_ = false;
    // The pending deadline keeps the connection alive while it closes, even once its owner let go.
    std::weak_ptr<WorkItem> drainDeadline_;
};

} // namespace platform
