#include "Platform/Network/Connection.h"

#include <cerrno>
#include <chrono>

namespace platform {
namespace {

constexpr auto drainLimit = std::chrono::seconds(1);
// Consumed bytes are dropped from the front of the inbound buffer past this much.
constexpr std::size_t compactAfter = 1 << 20;

bool isTerminal(ConnectionState::Kind kind) {
    return kind == ConnectionState::Kind::failed || kind == ConnectionState::Kind::cancelled;
}

} // namespace

Connection::Connection() = default;
Connection::~Connection() = default;

void Connection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

void Connection::start(std::shared_ptr<Queue> queue) {
    {
        std::lock_guard lock(mutex_);
        if (queue_ || state_.kind != ConnectionState::Kind::setup || !queue) return;
        queue_ = std::move(queue);
    }
    onQueue([this] {
        if (isTerminal(state().kind)) return;
        setState(ConnectionState::of(ConnectionState::Kind::preparing));
        if (preOpened_) {
            transportReady();
        } else {
            openTransport();
        }
    });
}

ConnectionState Connection::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::shared_ptr<Queue> Connection::queue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

std::optional<Endpoint> Connection::remoteEndpoint() const {
    std::lock_guard lock(mutex_);
    return remote_;
}

void Connection::onQueue(Task work) {
    auto queue = this->queue();
    if (!queue) return;
    queue->async([self = shared_from_this(), work = std::move(work)]() mutable { work(); });
}

void Connection::setState(ConnectionState state) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        handler = stateHandler_;
    }
    if (handler) handler(state);
}

void Connection::receive(std::size_t exactly, ReceiveCompletion completion) {
    onQueue([this, exactly, completion = std::move(completion)]() mutable {
        receives_.push_back(Receive{exactly, std::move(completion)});
        pumpReceives();
    });
}

void Connection::send(Bytes data, SendCompletion completion) {
    std::shared_ptr<Queue> queue;
    bool refused = false;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
        if (sendsClosed_) {
            refused = true;
        } else {
            sends_.push_back(Send{std::move(data), std::move(completion)});
            schedule = queue && !writeScheduled_;
            if (schedule) writeScheduled_ = true;
        }
    }
    if (refused) {
        if (completion && queue) {
            queue->async([completion = std::move(completion)] { completion(NetworkError{ECANCELED}); });
        }
        return;
    }
    if (schedule) onQueue([this] { pumpWrites(); });
}

void Connection::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (!queue_) {
            // Never started: nothing is open and no queue exists to report on.
            state_ = ConnectionState::of(ConnectionState::Kind::cancelled);
            sendsClosed_ = true;
            sends_.clear();
            return;
        }
    }
    onQueue([this] { beginCancel(); });
}

void Connection::transportReady() {
    if (closed_) return;
    if (isTerminal(state().kind)) {
        closed_ = true;
        closeTransport();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        remote_ = transportRemoteEndpoint();
    }
    setState(ConnectionState::of(ConnectionState::Kind::ready));
    pumpWrites();
    pumpReceives();
}

void Connection::transportFailed(NetworkError error) {
    if (closed_) return;
    reading_ = false;
    if (closing_) {
        finishCancel();
        return;
    }
    fail(error);
}

void Connection::bytesArrived(BytesView bytes) {
    if (closed_) return;
    reading_ = false;
    if (closing_) {
        // Draining before the close: the bytes are read only so the kernel has none left unread.
        reading_ = true;
        readSome();
        return;
    }
    if (inboundHead_ == inbound_.size()) {
        inbound_.clear();
        inboundHead_ = 0;
    } else if (inboundHead_ > compactAfter && inboundHead_ > inbound_.size() / 2) {
        inbound_.erase(inbound_.begin(), inbound_.begin() + std::ptrdiff_t(inboundHead_));
        inboundHead_ = 0;
    }
    inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
    pumpReceives();
}

void Connection::endOfStream() {
    if (closed_) return;
    reading_ = false;
    if (closing_) {
        finishCancel();
        return;
    }
    endOfStream_ = true;
    pumpReceives();
}

void Connection::writeFinished() {
    if (closed_) return;
    writing_ = false;
    auto finished = std::move(current_);
    current_.reset();
    if (finished && finished->completion) finished->completion(std::nullopt);
    pumpWrites();
}

void Connection::pumpReceives() {
    while (!receives_.empty()) {
        const ConnectionState current = state();
        if (isTerminal(current.kind)) {
            failReceives(current.error.value_or(NetworkError{ECANCELED}));
            return;
        }
        if (current.kind != ConnectionState::Kind::ready) return;

        Receive& request = receives_.front();
        const std::size_t available = inbound_.size() - inboundHead_;
        const auto from = inbound_.begin() + std::ptrdiff_t(inboundHead_);
        if (available >= request.size) {
            Bytes content(from, from + std::ptrdiff_t(request.size));
            inboundHead_ += request.size;
            const bool complete = endOfStream_ && available == request.size;
            auto completion = std::move(request.completion);
            receives_.pop_front();
            if (completion) completion(std::move(content), complete, std::nullopt);
            continue;
        }
        if (endOfStream_) {
            std::optional<Bytes> content;
            if (available > 0) content = Bytes(from, inbound_.end());
            inboundHead_ = inbound_.size();
            auto completion = std::move(request.completion);
            receives_.pop_front();
            if (completion) completion(std::move(content), true, std::nullopt);
            continue;
        }
        if (!reading_) {
            reading_ = true;
            readSome();
        }
        return;
    }
}

void Connection::pumpWrites() {
    {
        std::lock_guard lock(mutex_);
        writeScheduled_ = false;
    }
    if (writing_ || closed_) return;
    const auto kind = state().kind;
    if (kind != ConnectionState::Kind::ready && !closing_) return;
    {
        std::lock_guard lock(mutex_);
        if (!sends_.empty()) {
            current_ = std::move(sends_.front());
            sends_.pop_front();
        }
    }
    if (current_) {
        writing_ = true;
        writeAll(current_->data);
        return;
    }
    if (closing_) {
        // Everything queued before cancel() is out: half-close and wait for the peer's end.
        shutdownSend();
        if (!reading_) {
            reading_ = true;
            readSome();
        }
    }
}

void Connection::beginCancel() {
    const auto kind = state().kind;
    if (isTerminal(kind)) return;
    {
        std::lock_guard lock(mutex_);
        sendsClosed_ = true;
    }
    setState(ConnectionState::of(ConnectionState::Kind::cancelled));
    failReceives(NetworkError{ECANCELED});
    if (kind != ConnectionState::Kind::ready) {
        // Not open yet (or never will be): nothing to flush.
        finishCancel();
        return;
    }
    closing_ = true;
    auto deadline = WorkItem::make([self = shared_from_this()] { self->finishCancel(); });
    drainDeadline_ = deadline;
    queue()->asyncAfter(drainLimit, std::move(deadline));
    pumpWrites();
}

void Connection::finishCancel() {
    if (closed_) return;
    closed_ = true;
    closing_ = false;
    if (auto deadline = drainDeadline_.lock()) deadline->cancel();
    drainDeadline_.reset();
    closeTransport();
    failSends(NetworkError{ECANCELED});
}

void Connection::fail(NetworkError error) {
    if (isTerminal(state().kind)) return;
    {
        std::lock_guard lock(mutex_);
        sendsClosed_ = true;
    }
    closed_ = true;
    closeTransport();
    setState(ConnectionState::of(ConnectionState::Kind::failed, error));
    failReceives(error);
    failSends(error);
}

void Connection::failReceives(NetworkError error) {
    auto failed = std::move(receives_);
    receives_.clear();
    for (auto& request : failed) {
        if (request.completion) request.completion(std::nullopt, false, error);
    }
}

void Connection::failSends(NetworkError error) {
    std::deque<Send> failed;
    {
        std::lock_guard lock(mutex_);
        failed.swap(sends_);
    }
    if (current_) {
        failed.push_front(std::move(*current_));
        current_.reset();
    }
    writing_ = false;
    for (auto& send : failed) {
        if (send.completion) send.completion(error);
    }
}

} // namespace platform
