#include "Host/Net/DatagramServer.h"

#include "LyntKit/Datagram/Datagram.h"
#include "Platform/Foundation/AppIdentity.h"

#include <system_error>

namespace host {

using lynt::DatagramKind;
using platform::UdpFlow;
using platform::UdpListener;

// The opener and sender read this->registration because the parameter of the same name has already
// been moved from. This relies on registration being declared before them in the class.
DatagramServer::SessionState::SessionState(Registration registration)
    : registration(std::move(registration)),
      opener(this->registration.keys.fromInitiator, this->registration.token),
      sender(std::make_shared<DatagramSender>(this->registration.keys.fromResponder, this->registration.token)) {}

std::shared_ptr<DatagramServer> DatagramServer::make(platform::Runtime& runtime, Options options) {
    return std::shared_ptr<DatagramServer>(new DatagramServer(runtime, std::move(options)));
}

DatagramServer::DatagramServer(platform::Runtime& runtime, Options options)
    : options_(std::move(options)), queue_(runtime.makeQueue(std::string(platform::kAppIdentifier) + ".udp")) {}

void DatagramServer::start() {
    queue_->async([self = shared_from_this()] { self->listen(); });
}

void DatagramServer::stop() {
    queue_->async([self = shared_from_this()] {
        // Nothing clears this flag again, so a later start() returns from listen() without
        // listening.
        self->stopped_ = true;
        self->replaceListener(nullptr);
    });
}

void DatagramServer::registerToken(Registration registration) {
    queue_->async([self = shared_from_this(), registration = std::move(registration)]() mutable {
        // Copied first because the registration is moved away below, while the token is still
        // needed to erase the entry.
        const lynt::Bytes token = registration.token;
        // Creates a null entry for an unknown token. It must be filled or erased before this work
        // ends, since handle and isBound dereference every entry without a check.
        auto& entry = self->states_[token];
        if (entry && entry->registration.keys == registration.keys) {
            entry->registration.onAttach = std::move(registration.onAttach);
            return;
        }
        try {
            entry = std::make_unique<SessionState>(std::move(registration));
        } catch (const std::invalid_argument&) {
            // Not a token any datagram can carry.
            self->states_.erase(token);
        }
    });
}

void DatagramServer::unregister(lynt::Bytes token) {
    queue_->async([self = shared_from_this(), token = std::move(token)] { self->states_.erase(token); });
}

std::uint16_t DatagramServer::port() const {
    // With a configured port of 0 the result stays 0 until the listener has reported ready.
    if (options_.port != 0) return options_.port;
    return boundPort_.load(std::memory_order_acquire);
}

void DatagramServer::listen() {
    if (stopped_) return;
    replaceListener(nullptr);

    std::shared_ptr<UdpListener> listener;
    try {
        listener = UdpListener::make({
            .host = options_.host,
            .port = options_.port,
            .dscp = lynt::LyntNetwork::dscp(lynt::LyntNetwork::udpParameters().serviceClass),
        });
    } catch (const std::system_error&) {
        return scheduleListen();
    }
    std::weak_ptr<DatagramServer> weakSelf = weak_from_this();
    std::weak_ptr<UdpListener> weakListener = listener;
    // The listener keeps this handler, so capturing it strongly would make it own itself. A
    // failure counts only while that listener is still the current one; a late report from a
    // replaced listener cannot tear down its successor.
    listener->setStateHandler([weakSelf, weakListener](UdpListener::State state, std::error_code) {
        auto self = weakSelf.lock();
        auto listener = weakListener.lock();
        if (!self || !listener) return;
        if (state == UdpListener::State::ready) {
            self->boundPort_.store(listener->port(), std::memory_order_release);
        } else if (state == UdpListener::State::failed && self->listener_ == listener) {
            self->replaceListener(nullptr);
            self->scheduleListen();
        }
    });
    listener->setNewFlowHandler([weakSelf](std::shared_ptr<UdpFlow> flow, lynt::Bytes datagram) {
        if (auto self = weakSelf.lock()) self->handle(std::move(datagram), flow, true);
    });
    listener->start(queue_);
    replaceListener(std::move(listener));
}

void DatagramServer::replaceListener(std::shared_ptr<UdpListener> listener) {
    // Read without the lock because writes happen only on this queue; the mutex is there for
    // flowCount() on other threads.
    if (listener_) listener_->cancel();
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
}

std::size_t DatagramServer::flowCount() const {
    std::lock_guard lock(listenerMutex_);
    return listener_ ? listener_->flowCount() : 0;
}

void DatagramServer::scheduleListen() {
    if (stopped_) return;
    // The pending retry keeps the server alive until it fires. listen() checks stopped_ again, so
    // a stop() during the delay wins.
    queue_->asyncAfter(options_.retryDelay, [self = shared_from_this()] { self->listen(); });
}

void DatagramServer::accept(const std::shared_ptr<UdpFlow>& flow) {
    std::weak_ptr<DatagramServer> weakSelf = weak_from_this();
    std::weak_ptr<UdpFlow> weakFlow = flow;
    flow->setReceiveHandler([weakSelf, weakFlow](lynt::Bytes datagram) {
        auto self = weakSelf.lock();
        auto flow = weakFlow.lock();
        if (self && flow) self->handle(std::move(datagram), flow, false);
    });
    flow->start();

    // Only flows that opened a datagram get here; still, bound how many wait unbound.
    std::erase_if(unbound_, [this](const std::weak_ptr<UdpFlow>& weak) {
        auto waiting = weak.lock();
        return !waiting || waiting->state() == UdpFlow::State::cancelled || isBound(*waiting);
    });
    // Room is made before the new flow is added: with a limit of 64 and 64 waiting, the oldest is
    // cancelled and the new one becomes the 64th. The empty check ends the loop when the limit is
    // 0.
    while (unbound_.size() >= options_.maxUnboundFlows && !unbound_.empty()) {
        if (auto oldest = unbound_.front().lock()) oldest->cancel();
        unbound_.pop_front();
    }
    unbound_.push_back(flow);

    queue_->asyncAfter(options_.unboundTimeout, [weakSelf, weakFlow] {
        auto self = weakSelf.lock();
        auto flow = weakFlow.lock();
        // Judged at expiry, so a flow that was bound but has since been replaced by another is
        // cancelled too.
        if (self && flow && !self->isBound(*flow)) flow->cancel();
    });
}

bool DatagramServer::isBound(const UdpFlow& flow) const {
    for (const auto& [token, state] : states_) {
        if (state->link && state->link->connection().get() == &flow) return true;
    }
    return false;
}

void DatagramServer::handle(lynt::Bytes datagram, const std::shared_ptr<UdpFlow>& flow, bool isNew) {
    const auto token = lynt::Datagram::token(datagram);
    if (!token) return;
    const auto found = states_.find(*token);
    if (found == states_.end()) return;
    SessionState& state = *found->second;
    const auto opened = state.opener.open(datagram);
    if (!opened) return;
    // Comes after the datagram has opened, so a flow whose first datagram has an unknown token or
    // fails to open is never started or counted as waiting.
    if (isNew) accept(flow);

    if (opened->kind != DatagramKind::hello && opened->kind != DatagramKind::keepalive) return;
    const bool newer = !state.newestSequence || *state.newestSequence < opened->sequence;
    if (newer) {
        state.newestSequence = opened->sequence;
        // The device's newest word also says which of the host's addresses it now writes to.
        if (!isNew) flow->replyFromLastDestination();
    }

    // A repeated hello on the bound flow is acknowledged again without a second onAttach; a
    // keepalive there gets no answer.
    if (state.link && state.link->connection() == flow) {
        if (opened->kind == DatagramKind::hello) state.link->send(DatagramKind::helloAck, {});
        return;
    }
    // Keeps a delayed datagram from moving the session back. If sequence 9 bound a new flow, a
    // late 8 from the old flow stops here.
    if (!newer) return;
    state.link = std::make_shared<DatagramLink>(flow, state.sender);
    state.link->send(DatagramKind::helloAck, {});
    if (state.registration.onAttach) state.registration.onAttach(state.link);
}

} // namespace host
