/*
 * Holds one peer's outgoing datagrams and lifetime, while the socket work stays with the listener.
 * send() fills a bounded queue under mutex_ and puts the flow into the listener's send rotation;
 * the listener takes batches out with takeQueued(), returns leftovers with putBack() and asks
 * keepScheduled() whether to come back. The atomic state gates sending and delivery, and
 * cancellation ends on the listener's queue in finishCancel().
 */
#include "Platform/Network/UdpFlow.h"

#include "Platform/Network/UdpListener.h"

namespace platform {

UdpFlow::UdpFlow(std::weak_ptr<UdpListener> listener, SocketAddress remote, std::size_t maxQueued)
    : listener_(std::move(listener)), remote_(remote), maxQueued_(maxQueued) {}

UdpFlow::~UdpFlow() = default;

void UdpFlow::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void UdpFlow::setReceiveHandler(ReceiveHandler handler) {
    receiveHandler_ = std::move(handler);
}

void UdpFlow::start() {
    auto listener = listener_.lock();
    State expected = State::setup;
    // The exchange succeeds only from setup, so a flow cancelled before it was started cannot
    // become ready again.
    if (!listener || listener->state() != UdpListener::State::ready ||
        !state_.compare_exchange_strong(expected, State::ready, std::memory_order_acq_rel)) {
        cancel();
        return;
    }
    listener->keep(shared_from_this());
    if (state() != State::ready) return; // the listener refused it
    // Posted, so the handler runs after start() has returned; the state is checked again because a
    // cancel may come in between.
    listener->onQueue([self = shared_from_this()] {
        if (self->state() == State::ready && self->stateHandler_) self->stateHandler_(State::ready);
    });
}

bool UdpFlow::send(Bytes datagram) {
    std::vector<Bytes> one;
    one.push_back(std::move(datagram));
    return send(std::move(one));
}

bool UdpFlow::send(std::vector<Bytes> datagrams) {
    if (datagrams.empty()) return true;
    if (state() != State::ready) return false;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        // With 4090 waiting and a limit of 4096, a batch of 10 is refused whole and adds 10 to
        // dropped_.
        if (queue_.size() + datagrams.size() > maxQueued_) {
            dropped_.fetch_add(datagrams.size(), std::memory_order_relaxed);
            return false;
        }
        for (auto& datagram : datagrams) queue_.push_back(std::move(datagram));
        // Only the send that finds the flag clear schedules the flow, which keeps it in the
        // rotation at most once.
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (schedule) {
        if (auto listener = listener_.lock()) listener->scheduleSend(shared_from_this());
    }
    return true;
}

void UdpFlow::cancel() {
    const State previous = state_.exchange(State::cancelled, std::memory_order_acq_rel);
    if (previous == State::cancelled) return;
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }
    auto listener = listener_.lock();
    if (!listener) return;
    listener->onQueue([self = shared_from_this(), listener] {
        listener->forget(*self);
        self->finishCancel();
    });
}

SocketAddress UdpFlow::local() const {
    std::lock_guard lock(mutex_);
    return local_.address;
}

std::size_t UdpFlow::queuedDatagrams() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void UdpFlow::arrivedAt(Local destination) {
    std::lock_guard lock(mutex_);
    // The reply address follows arrivals only until start(); later destinations are just
    // remembered.
    if (state() == State::setup) local_ = destination;
    lastDestination_ = destination;
}

void UdpFlow::replyFromLastDestination() {
    std::lock_guard lock(mutex_);
    local_ = lastDestination_;
}

UdpFlow::Local UdpFlow::currentLocal() const {
    std::lock_guard lock(mutex_);
    return local_;
}

void UdpFlow::deliver(Bytes datagram) {
    if (state() == State::ready && receiveHandler_) receiveHandler_(std::move(datagram));
}

std::vector<Bytes> UdpFlow::takeQueued(std::size_t most) {
    std::lock_guard lock(mutex_);
    const std::size_t count = std::min(most, queue_.size());
    std::vector<Bytes> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return out;
}

void UdpFlow::putBack(std::vector<Bytes>& datagrams, std::size_t from) {
    if (state() != State::ready) return;
    std::lock_guard lock(mutex_);
    // Going backwards keeps the order: with five datagrams and from = 2, items 4, 3, 2 are pushed
    // and the queue starts 2, 3, 4.
    for (std::size_t i = datagrams.size(); i > from; --i) queue_.push_front(std::move(datagrams[i - 1]));
}

bool UdpFlow::keepScheduled() {
    std::lock_guard lock(mutex_);
    // Decided under the mutex send() uses: a datagram added earlier is seen here, a later one
    // finds the flag clear and schedules the flow again.
    scheduled_ = !queue_.empty() && state() == State::ready;
    return scheduled_;
}

void UdpFlow::finishCancel() {
    state_.store(State::cancelled, std::memory_order_release);
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }
    // Both cancel() and the listener's close() can lead here, but cancelled is reported once.
    if (cancelReported_) return;
    cancelReported_ = true;
    receiveHandler_ = nullptr;
    if (auto handler = std::move(stateHandler_)) handler(State::cancelled);
}

} // namespace platform
