#pragma once

#include "LyntKit/Channel/DeviceHandshake.h"
#include "LyntKit/Channel/HandshakeTypes.h"
#include "LyntKit/Channel/HostHandshake.h"
#include "LyntKit/Crypto/CPaceError.h"
#include "LyntKit/Crypto/CipherState.h"
#include "LyntKit/Crypto/NoiseError.h"
#include "LyntKit/Wire/Message.h"
#include "LyntKit/Wire/WireError.h"
#include "Platform/Network/Connection.h"
#include "Platform/Runtime/Runtime.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace lynt {

enum class SecureChannelError { handshakeTimedOut, decryptFailed };

// Any other failure a device handshake step threw, by its description.
struct OtherChannelError {
    std::string description;
    friend bool operator==(const OtherChannelError&, const OtherChannelError&) = default;
};

// Why a channel ended.
using ChannelError = std::variant<platform::NetworkError, SecureChannelError, HandshakeError, WireError, NoiseError,
                                  CPaceError, OtherChannelError>;

// "handshakeTimedOut", "rejected(wrongCode)", "POSIX 104: Connection reset by peer", ...
std::string describe(const ChannelError& error);

// The encrypted control channel over one connection: length-prefixed frames, the connection
// handshake in either role, then Message values under the Noise transport ciphers.
//
// Events, on the channel's queue: at most one authenticated (always before any message), the
// messages, and exactly one closed, always last, carrying the first cause of the end (none for an
// orderly close). send() may be called from any thread; frames reach the connection in nonce order.
class SecureChannel : public std::enable_shared_from_this<SecureChannel> {
public:
    struct Authenticated {
        SecurePeer peer;
    };
    struct Received {
        Message message;
    };
    struct Closed {
        std::optional<ChannelError> error;
    };
    using Event = std::variant<Authenticated, Received, Closed>;
    using Role = std::variant<std::shared_ptr<DeviceHandshake>, std::shared_ptr<HostHandshake>>;

    static constexpr std::size_t handshakeFrameLimit = 16384;
    static constexpr auto handshakeTimeout = std::chrono::seconds(12);
    static constexpr auto closeFallback = std::chrono::seconds(1);

    // The connection is not started yet, or already ready (a tunnel). Without a queue the channel
    // makes its own, labelled `label`. Nothing happens on the network until start().
    static std::shared_ptr<SecureChannel> make(std::shared_ptr<platform::Connection> connection, Role role,
                                               platform::Runtime& runtime, std::shared_ptr<platform::Queue> queue,
                                               const std::string& label);

    // Set before start().
    void setOnEvent(std::function<void(const Event&)> onEvent) { onEvent_ = std::move(onEvent); }

    void start();
    // Drops the message (never calling the completion) before authentication, after the end, or
    // when it cannot be encoded or encrypted. The completion runs on the channel's queue once the
    // connection has processed the frame.
    void send(const Message& message, std::function<void()> completion = {});
    // Sends a last message and cancels the connection once it is processed, or 1 s later at most.
    void close(const Message& last);
    // Cancels the connection at once.
    void close();

    std::size_t pendingSendBytes() const;
    std::optional<platform::Endpoint> remoteEndpoint() const { return connection_->remoteEndpoint(); }
    const std::shared_ptr<platform::Queue>& queue() const { return queue_; }

private:
    SecureChannel(std::shared_ptr<platform::Connection> connection, Role role, std::shared_ptr<platform::Queue> queue,
                  std::shared_ptr<platform::Queue> connectionQueue);

    using Body = std::function<void(SecureChannel&, Bytes)>;
    // Wraps a step so it runs on the channel's queue, holding the channel weakly and doing nothing
    // once it is gone or finished.
    template <class F>
    auto step(F f);

    void onState(const platform::ConnectionState& state);
    void receiveFrame(std::size_t limit, Body continuation);
    void receiveExactly(std::size_t count, Body continuation);
    void receiveEnded(std::optional<platform::NetworkError> error, bool complete);
    void beginHandshake();
    void hostStep(const HostHandshake::Outcome& outcome, bool final);
    void rejectAndClose(const HostHandshake::Reject& reject);
    void sendFrame(const Bytes& body, std::function<void()> processed = {});
    void open(HandshakeResult& result);
    void authenticated(const SecurePeer& peer);
    void receiveTransport();
    void onTransportFrame(Bytes body);
    void onLargeTransportFrame(Bytes head, Bytes rest);
    void deliver(std::optional<Message> message);
    void emit(const Event& event);
    void finish(std::optional<ChannelError> error);

    const std::shared_ptr<platform::Connection> connection_;
    const std::shared_ptr<platform::Queue> queue_;
    // The connection's own queue: the kernel's copy of the next frame runs there while this
    // channel's queue decrypts the last one.
    const std::shared_ptr<platform::Queue> connectionQueue_;
    std::function<void(const Event&)> onEvent_;
    const Role role_;

    mutable std::mutex sendLock_;
    std::optional<CipherState> sendCipher_;

    // Channel queue only.
    std::optional<CipherState> receiveCipher_;
    std::optional<SecurePeer> pendingPeer_;
    std::atomic<bool> finished_{false}; // also read where the connection calls back
    std::shared_ptr<platform::WorkItem> timeout_;

    mutable std::mutex pendingLock_;
    std::size_t pending_ = 0;
};

} // namespace lynt
