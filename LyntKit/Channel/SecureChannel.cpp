#include "LyntKit/Channel/SecureChannel.h"

#include "LyntKit/Channel/HandshakeWire.h"
#include "LyntKit/Log/LyntLog.h"
#include "LyntKit/Wire/Wire.h"

namespace lynt {

namespace {

// Transport frames at least this long are received as the head of a video frame and the rest, so
// a video frame's data is decrypted where it landed and handed on without a copy.
constexpr std::size_t splitFrameBytes = 64 * 1024;

ChannelError errorOf(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const HandshakeError& error) {
        return error;
    } catch (const NoiseError& error) {
        return error;
    } catch (const CPaceError& error) {
        return error;
    } catch (const WireError& error) {
        return error;
    } catch (const std::exception& error) {
        return OtherChannelError{error.what()};
    } catch (...) {
        return OtherChannelError{"unknown error"};
    }
}

std::uint32_t bigEndian32(const Bytes& bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

// Runs `work` on `queue`: directly when already there, else queued behind what is waiting (the
// connection calls back on its own queue).
template <class F>
void onQueue(const std::shared_ptr<platform::Queue>& queue, F work) {
    if (queue->isCurrent()) {
        work();
    } else {
        queue->async(std::move(work));
    }
}

} // namespace

std::string describe(const ChannelError& error) {
    struct Describe {
        std::string operator()(const platform::NetworkError& e) const { return e.description(); }
        std::string operator()(SecureChannelError e) const {
            return e == SecureChannelError::handshakeTimedOut ? "handshakeTimedOut" : "decryptFailed";
        }
        std::string operator()(const OtherChannelError& e) const { return e.description; }
        std::string operator()(const std::exception& e) const { return e.what(); }
    };
    return std::visit(Describe{}, error);
}

std::shared_ptr<SecureChannel> SecureChannel::make(std::shared_ptr<platform::Connection> connection, Role role,
                                                   platform::Runtime& runtime, std::shared_ptr<platform::Queue> queue,
                                                   const std::string& label) {
    if (!queue) queue = runtime.makeQueue(label);
    auto connectionQueue = runtime.makeQueue(label + ".connection");
    return std::shared_ptr<SecureChannel>(
        new SecureChannel(std::move(connection), std::move(role), std::move(queue), std::move(connectionQueue)));
}

SecureChannel::SecureChannel(std::shared_ptr<platform::Connection> connection, Role role,
                             std::shared_ptr<platform::Queue> queue, std::shared_ptr<platform::Queue> connectionQueue)
    : connection_(std::move(connection)), queue_(std::move(queue)), connectionQueue_(std::move(connectionQueue)),
      role_(std::move(role)) {}

template <class F>
auto SecureChannel::step(F f) {
    return [weak = weak_from_this(), f = std::move(f)](auto&&... args) mutable {
        auto self = weak.lock();
        if (!self) return;
        onQueue(self->queue_, [self, f = std::move(f), ... args = std::forward<decltype(args)>(args)]() mutable {
            if (!self->finished_) f(*self, std::move(args)...);
        });
    };
}

void SecureChannel::start() {
    connection_->setStateHandler([weak = weak_from_this()](const platform::ConnectionState& state) {
        auto self = weak.lock();
        if (!self) return;
        onQueue(self->queue_, [self, state] { self->onState(state); });
    });

    auto timeout = platform::WorkItem::make([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->finish(SecureChannelError::handshakeTimedOut);
    });
    queue_->async([weak = weak_from_this(), timeout] {
        if (auto self = weak.lock()) self->timeout_ = timeout;
    });
    queue_->asyncAfter(handshakeTimeout, timeout);

    switch (connection_->state().kind) {
    case platform::ConnectionState::Kind::setup:
        connection_->start(connectionQueue_);
        break;
    case platform::ConnectionState::Kind::ready:
        queue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->beginHandshake();
        });
        break;
    default:
        break;
    }
}

void SecureChannel::onState(const platform::ConnectionState& state) {
    using Kind = platform::ConnectionState::Kind;
    switch (state.kind) {
    case Kind::waiting:
    case Kind::failed:
        finish(state.error.value_or(platform::NetworkError{}));
        break;
    case Kind::ready:
        beginHandshake();
        break;
    case Kind::cancelled:
        finish(std::nullopt);
        break;
    default:
        break;
    }
}

void SecureChannel::receiveFrame(std::size_t limit, Body continuation) {
    receiveExactly(4, [limit, continuation = std::move(continuation)](SecureChannel& self, Bytes prefix) mutable {
        const std::uint32_t length = bigEndian32(prefix);
        if (length == 0 || length > limit) return self.finish(WireError::tooLarge());
        self.receiveExactly(length, std::move(continuation));
    });
}

void SecureChannel::receiveExactly(std::size_t count, Body continuation) {
    connection_->receive(count, step([count, continuation = std::move(continuation)](
                                         SecureChannel& self, std::optional<Bytes> content, bool complete,
                                         std::optional<platform::NetworkError> error) mutable {
        if (error || !content || content->size() != count) return self.receiveEnded(error, complete);
        continuation(self, std::move(*content));
    }));
}

void SecureChannel::receiveEnded(std::optional<platform::NetworkError> error, bool complete) {
    if (error) return finish(*error);
    // The stream ending between or inside frames is an orderly end; a short read without it is not.
    finish(complete ? std::nullopt : std::optional<ChannelError>(WireError::truncated()));
}

void SecureChannel::sendFrame(const Bytes& body, std::function<void()> processed) {
    connection_->send(Wire::frame(body), [weak = weak_from_this(), processed = std::move(processed)](
                                             std::optional<platform::NetworkError>) {
        auto self = weak.lock();
        if (!self || !processed) return;
        onQueue(self->queue_, processed);
    });
}

void SecureChannel::beginHandshake() {
    if (finished_) return;
    if (std::holds_alternative<std::shared_ptr<HostHandshake>>(role_)) {
        receiveFrame(handshakeFrameLimit, [](SecureChannel& self, Bytes body) {
            self.hostStep(std::get<std::shared_ptr<HostHandshake>>(self.role_)->receiveFirst(body), false);
        });
        return;
    }
    const auto& device = std::get<std::shared_ptr<DeviceHandshake>>(role_);
    Bytes opening;
    try {
        opening = device->start();
    } catch (...) {
        return finish(errorOf(std::current_exception()));
    }
    sendFrame(opening);
    receiveFrame(handshakeFrameLimit, [](SecureChannel& self, Bytes reply) {
        const auto& device = std::get<std::shared_ptr<DeviceHandshake>>(self.role_);
        std::optional<DeviceHandshake::Finished> finished;
        try {
            finished = device->finish(reply);
        } catch (...) {
            return self.finish(errorOf(std::current_exception()));
        }
        self.sendFrame(finished->reply);
        self.open(finished->result);
        if (finished->result.peer.mode == HandshakeMode::reconnect) {
            self.authenticated(finished->result.peer);
        } else {
            // A wrong code shows only when the host fails to decrypt the final message: wait for
            // its first transport frame (or its rejection) before calling the peer authenticated.
            self.pendingPeer_ = std::move(finished->result.peer);
        }
        self.receiveTransport();
    });
}

void SecureChannel::hostStep(const HostHandshake::Outcome& outcome, bool final) {
    if (const auto* reject = std::get_if<HostHandshake::Reject>(&outcome)) return rejectAndClose(*reject);
    if (!final) {
        const auto* reply = std::get_if<HostHandshake::Reply>(&outcome);
        if (!reply) return finish(HandshakeError::malformed());
        sendFrame(reply->bytes);
        receiveFrame(handshakeFrameLimit, [](SecureChannel& self, Bytes body) {
            self.hostStep(std::get<std::shared_ptr<HostHandshake>>(self.role_)->receiveFinal(body), true);
        });
        return;
    }
    const auto* done = std::get_if<HostHandshake::Done>(&outcome);
    if (!done) return finish(HandshakeError::malformed());
    HandshakeResult result = done->result;
    open(result);
    authenticated(result.peer);
    receiveTransport();
}

void SecureChannel::rejectAndClose(const HostHandshake::Reject& reject) {
    // The channel ends once the rejection is out, so the device learns why before the close.
    sendFrame(reject.bytes, [weak = weak_from_this(), why = reject.rejection] {
        if (auto self = weak.lock()) self->finish(HandshakeError::rejected(why));
    });
}

void SecureChannel::open(HandshakeResult& result) {
    {
        std::lock_guard lock(sendLock_);
        sendCipher_ = std::move(result.send);
    }
    receiveCipher_ = std::move(result.receive);
}

void SecureChannel::authenticated(const SecurePeer& peer) {
    if (timeout_) {
        timeout_->cancel();
        timeout_.reset();
    }
    LyntLog::info(peer.mode == HandshakeMode::pair ? "channel: authenticated (pairing)"
                                                   : "channel: authenticated (reconnect)");
    emit(Authenticated{peer});
}

// A transport frame's length is read where the connection calls back rather than on this queue,
// and its body asked for at once, so the next frame comes in while this queue decrypts the last.
void SecureChannel::receiveTransport() {
    connection_->receive(4, [weak = weak_from_this()](std::optional<Bytes> content, bool complete,
                                                      std::optional<platform::NetworkError> error) {
        auto self = weak.lock();
        if (!self || self->finished_) return;
        if (error || !content || content->size() != 4) {
            return onQueue(self->queue_, [self, error, complete] { self->receiveEnded(error, complete); });
        }
        const std::uint32_t length = bigEndian32(*content);
        if (length == 0 || length > Wire::maxFrameBytes) {
            return onQueue(self->queue_, [self] { self->finish(WireError::tooLarge()); });
        }
        if (length < splitFrameBytes) {
            return self->receiveExactly(length, [](SecureChannel& self, Bytes body) { self.onTransportFrame(std::move(body)); });
        }
        // Large frames come as the head of a video frame and the rest, both asked for now; the
        // connection serves them in order.
        auto head = std::make_shared<Bytes>();
        self->receiveExactly(Message::videoFrameHeadBytes, [head](SecureChannel&, Bytes bytes) { *head = std::move(bytes); });
        self->receiveExactly(length - Message::videoFrameHeadBytes, [head](SecureChannel& self, Bytes rest) {
            self.onLargeTransportFrame(std::move(*head), std::move(rest));
        });
    });
}

void SecureChannel::onTransportFrame(Bytes body) {
    // The next frame is asked for first, so it comes in while this one is worked on; a failure
    // below ends the channel and with it that receive.
    receiveTransport();
    if (pendingPeer_ && body.size() == 2 && body[0] == HandshakeWire::rejectionByte) {
        return finish(HandshakeError::rejected(DeviceHandshake::rejection(body)));
    }
    if (!receiveCipher_ || body.size() < receiveCipher_->overhead()) return finish(SecureChannelError::decryptFailed);
    // Decrypted in place: the plaintext is the front of the frame's own buffer.
    const std::span<std::uint8_t> plaintext = std::span<std::uint8_t>(body).first(body.size() - receiveCipher_->overhead());
    try {
        receiveCipher_->decrypt({}, body, plaintext);
    } catch (...) {
        return finish(SecureChannelError::decryptFailed);
    }
    std::optional<Message> message;
    try {
        message = Message::decode(plaintext);
    } catch (...) {
        // Not a message this side knows: dropped, and the channel goes on.
    }
    connection_->reuse(std::move(body));
    deliver(std::move(message));
}

// A large frame, received as its head and the rest: both are decrypted where they are, and a
// video frame takes the rest as its data.
void SecureChannel::onLargeTransportFrame(Bytes head, Bytes rest) {
    receiveTransport(); // as above
    if (!receiveCipher_ || rest.size() < receiveCipher_->overhead()) return finish(SecureChannelError::decryptFailed);
    const std::size_t restPlaintext = rest.size() - receiveCipher_->overhead();
    const std::span<std::uint8_t> ciphertext[] = {head, std::span<std::uint8_t>(rest).first(restPlaintext)};
    try {
        receiveCipher_->decrypt({}, ciphertext, BytesView(rest).subspan(restPlaintext));
    } catch (...) {
        return finish(SecureChannelError::decryptFailed);
    }
    rest.resize(restPlaintext);
    std::optional<Message> message;
    try {
        message = Message::decode(head, std::move(rest));
    } catch (...) {
        // As above.
    }
    deliver(std::move(message));
}

void SecureChannel::deliver(std::optional<Message> message) {
    if (pendingPeer_) {
        const SecurePeer peer = std::move(*pendingPeer_);
        pendingPeer_.reset();
        authenticated(peer);
    }
    if (message) emit(Received{std::move(*message)});
}

void SecureChannel::send(const Message& message, std::function<void()> completion) {
    Message::Pieces pieces;
    try {
        pieces = message.encodedPieces();
    } catch (...) {
        return;
    }
    const std::size_t plaintextSize = pieces.head.size() + pieces.tail.size();
    // A large tail is encrypted straight from the message into a buffer of its own (one the
    // connection has written before, when it kept one), made ready here before the lock;
    // everything else in place, the tag going into the room behind the body.
    Bytes ciphertext;
    if (!pieces.tail.empty()) {
        ciphertext = connection_->takeSentBuffer();
        ciphertext.resize(plaintextSize + CipherState::tagSize);
    }
    std::lock_guard lock(sendLock_);
    if (!sendCipher_) return;
    try {
        if (pieces.tail.empty()) {
            ciphertext = std::move(pieces.head);
            ciphertext.resize(plaintextSize + sendCipher_->overhead());
            sendCipher_->encrypt({}, BytesView(ciphertext).first(plaintextSize), ciphertext);
        } else {
            ciphertext.resize(plaintextSize + sendCipher_->overhead());
            const BytesView plaintext[] = {pieces.head, pieces.tail};
            sendCipher_->encrypt({}, plaintext, ciphertext);
        }
    } catch (...) {
        return;
    }
    // One frame, handed over as its length and its body so the body is not copied again.
    const std::size_t size = 4 + ciphertext.size();
    Bytes prefix{std::uint8_t(ciphertext.size() >> 24), std::uint8_t(ciphertext.size() >> 16),
                 std::uint8_t(ciphertext.size() >> 8), std::uint8_t(ciphertext.size())};
    {
        std::lock_guard counter(pendingLock_);
        pending_ += size;
    }
    // Still under sendLock_: frames reach the connection in the order of their nonces.
    connection_->send(std::move(prefix), std::move(ciphertext), [weak = weak_from_this(), queue = queue_, size,
                                         completion = std::move(completion)](std::optional<platform::NetworkError>) {
        onQueue(queue, [weak, size, completion] {
            if (auto self = weak.lock()) {
                std::lock_guard counter(self->pendingLock_);
                self->pending_ -= size;
            }
            if (completion) completion();
        });
    });
}

void SecureChannel::close(const Message& last) {
    send(last, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->connection_->cancel();
    });
    queue_->asyncAfter(closeFallback, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->connection_->cancel();
    });
}

void SecureChannel::close() {
    connection_->cancel();
}

std::size_t SecureChannel::pendingSendBytes() const {
    std::lock_guard counter(pendingLock_);
    return pending_;
}

void SecureChannel::emit(const Event& event) {
    if (onEvent_) onEvent_(event);
}

void SecureChannel::finish(std::optional<ChannelError> error) {
    if (finished_) return;
    finished_ = true;
    LyntLog::info(error ? "channel: closed: " + describe(*error) : std::string("channel: closed"));
    if (timeout_) {
        timeout_->cancel();
        timeout_.reset();
    }
    {
        std::lock_guard lock(sendLock_);
        sendCipher_.reset();
    }
    emit(Closed{std::move(error)});
    connection_->cancel();
}

} // namespace lynt
