/*
 * Joins two connections through a pair of shared pipes, each carrying bytes one way. A write
 * appends to the outgoing pipe and wakes a read parked there by the other side; that read then
 * runs again on its own queue. Every report to the base class goes through later, so a transport
 * hook never calls back into it directly. Each pipe has its own mutex, since the two sides may run
 * on different queues.
 */
#include "Platform/Network/MemoryConnection.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace platform {
namespace {

// One direction of the pair.
struct Pipe {
    std::mutex mutex;
    Bytes bytes;
    bool ended = false;      // the writer shut down or closed
    bool readerGone = false; // the reader closed
    // Set while a read waits for bytes or the end of the stream. The writer takes it out under the
    // mutex, so it fires once per waiting read.
    std::function<void()> wakeReader;
};

class MemoryConnection final : public Connection {
public:
    MemoryConnection(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out) : in_(std::move(in)), out_(std::move(out)) {}

    // Dropping a connection without cancelling it still ends the peer's stream.
    ~MemoryConnection() override { closePipes(); }

private:
    template <class F>
    void later(F f) {
        // Before start() there is no queue and the report is dropped. The strong reference keeps
        // the connection alive until the queued work has run.
        if (auto queue = this->queue()) {
            queue->async([self = std::static_pointer_cast<MemoryConnection>(shared_from_this()),
                          f = std::move(f)]() mutable { f(*self); });
        }
    }

    void openTransport() override {
        later([](MemoryConnection& c) { c.transportReady(); });
    }

    void readSome(std::span<std::uint8_t> into, bool) override {
        std::unique_lock lock(in_->mutex);
        // Buffered bytes are checked before ended, so whatever was written before a shutdown is
        // delivered ahead of the end of stream. With 10 bytes waiting and room for 4, 4 are
        // reported and 6 stay for the next read.
        if (!in_->bytes.empty()) {
            const std::size_t count = std::min(into.size(), in_->bytes.size());
            std::copy_n(in_->bytes.begin(), count, into.begin());
            in_->bytes.erase(in_->bytes.begin(), in_->bytes.begin() + std::ptrdiff_t(count));
            lock.unlock();
            later([count](MemoryConnection& c) { c.bytesArrived(count); });
        } else if (in_->ended) {
            lock.unlock();
            later([](MemoryConnection& c) { c.endOfStream(); });
        } else {
            // The pipe is owned by the connection, so a strong reference here would form a cycle.
            // The handler runs on the writer's side and therefore only queues a new readSome for
            // the reader.
            in_->wakeReader = [weak = weak_from_this(), into] {
                auto self = weak.lock();
                if (!self) return;
                static_cast<MemoryConnection&>(*self).later([into](MemoryConnection& c) { c.readSome(into, false); });
            };
        }
    }

    void writeAll(const std::vector<BytesView>& buffers) override {
        std::function<void()> wake;
        {
            std::lock_guard lock(out_->mutex);
            if (out_->readerGone || out_->ended) {
                later([](MemoryConnection& c) { c.transportFailed(NetworkError{EPIPE}); });
                return;
            }
            for (const auto& buffer : buffers) out_->bytes.insert(out_->bytes.end(), buffer.begin(), buffer.end());
            wake = std::move(out_->wakeReader);
            // A moved-from function has an unspecified value, so it is cleared explicitly.
            out_->wakeReader = nullptr;
        }
        // Called after the lock is released, so the reader's queue is entered without holding the
        // pipe's mutex.
        if (wake) wake();
        later([](MemoryConnection& c) { c.writeFinished(); });
    }

    void shutdownSend() override { endOutput(); }

    void closeTransport() override { closePipes(); }

    std::optional<Endpoint> transportRemoteEndpoint() const override { return std::nullopt; }

    void endOutput() {
        std::function<void()> wake;
        {
            std::lock_guard lock(out_->mutex);
            out_->ended = true;
            wake = std::move(out_->wakeReader);
            out_->wakeReader = nullptr;
        }
        if (wake) wake();
    }

    void closePipes() {
        // Finishes with the outgoing pipe's lock before taking the incoming one. The two are never
        // held together, so both sides can close at once without deadlock.
        endOutput();
        std::lock_guard lock(in_->mutex);
        in_->readerGone = true;
        in_->bytes.clear();
        in_->wakeReader = nullptr;
    }

    std::shared_ptr<Pipe> in_;
    std::shared_ptr<Pipe> out_;
};

} // namespace

std::pair<std::shared_ptr<Connection>, std::shared_ptr<Connection>> makeConnectionPair() {
    auto forward = std::make_shared<Pipe>();
    auto backward = std::make_shared<Pipe>();
    // The pipes are swapped between the two: what the first writes to forward, the second reads
    // from it.
    return {std::make_shared<MemoryConnection>(backward, forward), std::make_shared<MemoryConnection>(forward, backward)};
}

} // namespace platform
