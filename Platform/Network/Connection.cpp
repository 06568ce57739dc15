#include "Platform/Network/Connection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace platform {
namespace {

constexpr auto drainLimit = std::chrono::seconds(1);
// What a closing connection reads into while it drains: the bytes are thrown away, so a small
// buffer of its own serves, and the read-ahead buffer is let go.
constexpr std::size_t drainChunk = 4096;
// While fewer bytes than this wait unclaimed, the next read is already under way, so the kernel's
// copy of the next frame overlaps with the work on the last one. The most a connection holds read
// ahead, whatever its peer sends.
constexpr std::size_t readAheadLimit = 1 << 20;
// Free space offered to the first small read. Each read that fills what it was offered doubles
// the next offer, up to the read-ahead limit: a connection holds a large buffer only once bytes
// have come faster than it took them, never for a few bytes.
constexpr std::size_t readChunk = 64 * 1024;
// A receive still lacking this much is read straight into its own buffer, uncopied.
constexpr std::size_t largeReceive = 64 * 1024;
// That buffer grows as its bytes arrive, doubling and by at least this much at a time (memory it
// already has is used first): a peer that announces a large body and sends little of it makes the
// connection hold at most twice what it sent, and this.
constexpr std::size_t largeStep = 256 * 1024;
// The largest buffer kept for reuse: frames beyond it are rare, and their memory goes back.
constexpr std::size_t spareLimit = 8 << 20;
// Sends waiting together go out as one write, up to this much.
constexpr std::size_t writeBatchLimit = 8 << 20;
// Written large bodies kept for later sends, up to this much in all: a batch of frames in flight.
constexpr std::size_t sentBytesKept = 8 << 20;

bool isTerminal(ConnectionState::Kind kind) {
    return kind == ConnectionState::Kind::failed || kind == ConnectionState::Kind::cancelled;
}

} // namespace

Connection::Connection() : readSpace_(readChunk) {}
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

void Connection::reuse(Bytes buffer) {
    if (buffer.capacity() < largeReceive || buffer.capacity() > spareLimit) return;
    std::lock_guard lock(mutex_);
    if (buffer.capacity() > spare_.capacity()) spare_ = std::move(buffer);
}

Bytes Connection::takeSentBuffer() {
    std::lock_guard lock(mutex_);
    if (sent_.empty()) return {};
    Bytes buffer = std::move(sent_.back());
    sent_.pop_back();
    sentBytes_ -= buffer.capacity();
    return buffer;
}

Bytes Connection::takeSpare() {
    std::lock_guard lock(mutex_);
    return std::exchange(spare_, Bytes());
}

void Connection::send(Bytes data, SendCompletion completion) {
    send(std::move(data), Bytes{}, std::move(completion));
}

void Connection::send(Bytes head, Bytes body, SendCompletion completion) {
    std::shared_ptr<Queue> queue;
    bool refused = false;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
        if (sendsClosed_) {
            refused = true;
        } else {
            sends_.push_back(Send{std::move(head), std::move(body), std::move(completion)});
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

void Connection::bytesArrived(std::size_t count) {
    if (closed_) return;
    reading_ = false;
    if (closing_) {
        // Draining before the close: the bytes are read only so the kernel has none left unread.
        drain();
        return;
    }
    if (largeActive_) {
        largeFilled_ += count;
    } else {
        inboundEnd_ += count;
        if (count == readOffered_) readSpace_ = std::min(readAheadLimit, readSpace_ * 2);
    }
    pumpReceives();
    if (!reading_ && !largeActive_ && state().kind == ConnectionState::Kind::ready &&
        inboundEnd_ - inboundHead_ < readAheadLimit) {
        readAhead();
    }
}

void Connection::readInto(std::span<std::uint8_t> into, bool fill) {
    reading_ = true;
    readSome(into, fill);
}

// Reads into the free end of the small buffer, first moving unread bytes to its front. The first
// read of a connection is small; once bytes flow, reads take up to the read-ahead limit at once.
void Connection::readAhead() {
    if (reading_) return;
    const std::size_t buffered = inboundEnd_ - inboundHead_;
    if (buffered == 0) inboundHead_ = inboundEnd_ = 0;
    const std::size_t room = readAheadLimit - std::min(buffered, readAheadLimit);
    const std::size_t space = std::max(readChunk, std::min(readSpace_, room));
    if (inboundHead_ > 0 && inbound_.size() - inboundEnd_ < space) {
        std::copy(inbound_.begin() + std::ptrdiff_t(inboundHead_), inbound_.begin() + std::ptrdiff_t(inboundEnd_),
                  inbound_.begin());
        inboundEnd_ = buffered;
        inboundHead_ = 0;
    }
    if (inbound_.size() < inboundEnd_ + space) inbound_.resize(inboundEnd_ + space);
    readOffered_ = inbound_.size() - inboundEnd_;
    readInto(std::span<std::uint8_t>(inbound_).subspan(inboundEnd_));
}

// Closing: the buffers of the open connection go once no read is under way into them, and the
// rest of the peer's bytes pass through one small buffer.
void Connection::drain() {
    if (reading_) return;
    if (drain_.empty()) {
        inbound_ = Bytes();
        inboundHead_ = inboundEnd_ = 0;
        large_ = Bytes();
        largeFilled_ = 0;
        largeActive_ = false;
        drain_.resize(drainChunk);
    }
    readInto(drain_);
}

void Connection::endOfStream() {
    if (closed_) return;
    reading_ = false;
    if (closing_) {
        // The peer may end its side while it still reads ours: what was queued before cancel()
        // goes out first, and the close follows the shutdown of the sending side.
        if (sendShutDown_) {
            finishCancel();
        } else {
            peerEnded_ = true;
        }
        return;
    }
    endOfStream_ = true;
    pumpReceives();
}

void Connection::writeFinished() {
    if (closed_) return;
    writing_ = false;
    auto finished = std::move(writingNow_);
    writingNow_.clear();
    for (auto& send : finished) {
        if (send.completion) send.completion(std::nullopt);
    }
    {
        std::lock_guard lock(mutex_);
        for (auto& send : finished) {
            const std::size_t capacity = send.body.capacity();
            if (capacity >= largeReceive && sentBytes_ + capacity <= sentBytesKept) {
                sentBytes_ += capacity;
                sent_.push_back(std::move(send.body));
            }
        }
    }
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
        std::optional<Bytes> content;
        bool complete = false;
        if (largeActive_) {
            if (largeFilled_ < largeWanted_ && !endOfStream_) {
                if (!reading_) {
                    growLarge();
                    readInto(std::span<std::uint8_t>(large_).subspan(largeFilled_), true);
                }
                return;
            }
            complete = largeFilled_ < largeWanted_;
            large_.resize(largeFilled_);
            if (!large_.empty()) content = std::move(large_);
            large_ = Bytes();
            largeActive_ = false;
        } else {
            const std::size_t available = inboundEnd_ - inboundHead_;
            const auto from = inbound_.begin() + std::ptrdiff_t(inboundHead_);
            if (available >= request.size) {
                content = request.size >= largeReceive ? takeSpare() : Bytes();
                content->assign(from, from + std::ptrdiff_t(request.size));
                inboundHead_ += request.size;
                complete = endOfStream_ && available == request.size;
            } else if (endOfStream_) {
                if (available > 0) content = Bytes(from, from + std::ptrdiff_t(available));
                inboundHead_ = inboundEnd_;
                complete = true;
            } else {
                if (reading_) return;
                if (request.size - available >= largeReceive) {
                    // What is already here goes to the front; the rest is read in place behind it.
                    large_ = takeSpare();
                    largeWanted_ = request.size;
                    largeFilled_ = 0;
                    growLarge(available);
                    std::copy(from, from + std::ptrdiff_t(available), large_.begin());
                    largeFilled_ = available;
                    largeActive_ = true;
                    inboundHead_ = inboundEnd_ = 0;
                    readInto(std::span<std::uint8_t>(large_).subspan(largeFilled_), true);
                } else {
                    readAhead();
                }
                return;
            }
        }
        auto completion = std::move(request.completion);
        receives_.pop_front();
        if (completion) completion(std::move(content), complete, std::nullopt);
    }
}

// Makes room in the large receive's buffer for `needed` bytes beyond those filled, and for the
// next step. Only bytes beyond the buffer's current size are zeroed, and memory it has already is
// used before any is added: a frame no larger than the last costs nothing here.
void Connection::growLarge(std::size_t needed) {
    // A kept buffer may be longer than this body; reads must never run past its end.
    if (large_.size() > largeWanted_) large_.resize(largeWanted_);
    if (largeFilled_ + needed < large_.size()) return;
    const std::size_t step = std::max(largeStep, largeFilled_);
    const std::size_t next = std::min(largeWanted_, std::max(largeFilled_ + needed + step, large_.capacity()));
    if (next > large_.capacity()) large_.reserve(next);
    large_.resize(next);
}

void Connection::pumpWrites() {
    {
        std::lock_guard lock(mutex_);
        writeScheduled_ = false;
    }
    if (writing_ || closed_) return;
    const auto kind = state().kind;
    if (kind != ConnectionState::Kind::ready && !closing_) return;
    std::size_t batched = 0;
    {
        std::lock_guard lock(mutex_);
        while (!sends_.empty() && (writingNow_.empty() || batched < writeBatchLimit)) {
            batched += sends_.front().head.size() + sends_.front().body.size();
            writingNow_.push_back(std::move(sends_.front()));
            sends_.pop_front();
        }
    }
    if (!writingNow_.empty()) {
        std::vector<BytesView> buffers;
        buffers.reserve(writingNow_.size() * 2);
        for (const auto& send : writingNow_) {
            if (!send.head.empty()) buffers.emplace_back(send.head);
            if (!send.body.empty()) buffers.emplace_back(send.body);
        }
        writing_ = true;
        writeAll(buffers);
        return;
    }
    if (closing_ && !sendShutDown_) {
        // Everything queued before cancel() is out: half-close and wait for the peer's end.
        shutdownSend();
        sendShutDown_ = true;
        if (peerEnded_) {
            finishCancel();
        } else {
            drain();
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
    while (!writingNow_.empty()) {
        failed.push_front(std::move(writingNow_.back()));
        writingNow_.pop_back();
    }
    writing_ = false;
    for (auto& send : failed) {
        if (send.completion) send.completion(error);
    }
}

} // namespace platform
