#include "Platform/Network/SocketWriter.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace platform::detail {
namespace {

constexpr std::size_t iovecsPerCall = 64;

struct Write {
    std::vector<BytesView> buffers;
    std::size_t index = 0;  // the first buffer not fully written
    std::size_t offset = 0; // bytes of it already written
    SocketWriter::Done done;
};

// Writes what the socket takes without waiting: the outcome once the write is over, nullopt
// when it must wait for room.
std::optional<int> writeWhatFits(int socket, Write& write) {
    while (write.index < write.buffers.size()) {
        iovec vectors[iovecsPerCall];
        std::size_t count = 0;
        for (std::size_t i = write.index; i < write.buffers.size() && count < iovecsPerCall; ++i) {
            const std::size_t skip = i == write.index ? write.offset : 0;
            vectors[count].iov_base = const_cast<std::uint8_t*>(write.buffers[i].data() + skip);
            vectors[count].iov_len = write.buffers[i].size() - skip;
            ++count;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = count;
        const auto n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            return errno;
        }
        std::size_t written = std::size_t(n);
        while (write.index < write.buffers.size() && written >= write.buffers[write.index].size() - write.offset) {
            written -= write.buffers[write.index].size() - write.offset;
            ++write.index;
            write.offset = 0;
        }
        write.offset += written;
    }
    return 0;
}

} // namespace

struct SocketWriter::State {
    explicit State(int socket) : socket(socket) {}
    ~State() {
        if (wakeup >= 0) ::close(wakeup);
    }

    const int socket;
    int wakeup = -1; // an eventfd, written to end the thread's wait in poll()

    std::mutex mutex;
    std::optional<Write> pending; // the thread's own from being handed over until it is answered
    bool stopping = false;

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(wakeup, &one, sizeof one);
    }
};

SocketWriter::SocketWriter(int socket) : state_(std::make_shared<State>(socket)) {}

SocketWriter::~SocketWriter() {
    stop();
}

std::optional<int> SocketWriter::write(std::vector<BytesView> buffers, Done done) {
    if (stopped_) return ECANCELED;
    Write write{std::move(buffers), 0, 0, std::move(done)};
    if (auto outcome = writeWhatFits(state_->socket, write)) return outcome;
    if (!thread_.joinable()) {
        state_->wakeup = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (state_->wakeup < 0) return errno;
        thread_ = std::thread(run, state_);
    }
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return ECANCELED;
        state_->pending = std::move(write);
    }
    state_->wake();
    return std::nullopt;
}

void SocketWriter::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Stopped from inside an answer: the thread sees `stopping` as soon as the answer returns
        // and ends without touching the socket again.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SocketWriter::run(std::shared_ptr<State> state) {
    pthread_setname_np(pthread_self(), "socket writer");
    for (;;) {
        bool writing = false;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) return;
            writing = state->pending.has_value();
        }
        pollfd waits[2] = {{state->wakeup, POLLIN, 0}, {state->socket, POLLOUT, 0}};
        ::poll(waits, writing ? 2 : 1, -1);
        if (waits[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto ignored = ::read(state->wakeup, &count, sizeof count);
        }
        if (!writing) continue;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) return;
        }
        // Only this thread touches the write once it is handed over, so it is worked on unlocked.
        const auto outcome = writeWhatFits(state->socket, *state->pending);
        if (!outcome) continue;
        Done done;
        {
            std::lock_guard lock(state->mutex);
            done = std::move(state->pending->done);
            state->pending.reset();
        }
        // The answer may stop the writer; the loop then ends before touching the socket.
        if (done) done(*outcome);
    }
}

} // namespace platform::detail
