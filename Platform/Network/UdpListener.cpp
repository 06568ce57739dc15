/*
 * Runs one non-blocking UDP socket for many peers. Readiness waits complete in asio and hop to the
 * queue, where readSome() takes datagrams in batches and route() gives each to its peer's flow or
 * to the new-flow handler. Outgoing data travels the other way: a flow enters sendRotation_
 * through scheduleSend(), and drainSends() sends one batch per flow in turn until the rotation is
 * empty or the socket is full. The socket is touched on the queue only, while the flow table and
 * the rotation have a mutex each because other threads reach them.
 */
#include "Platform/Network/UdpListener.h"

#include <asio/ip/udp.hpp>

#include <array>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// With 16 rounds per turn, one readSome() call handles at most 16 * 32 = 512 datagrams.
constexpr std::size_t receiveBatch = 32;
constexpr std::size_t sendBatch = 64;
// Receive rounds and send batches before the queue is given back to other work.
constexpr int roundsPerTurn = 16;
// Larger than any IPv4 or IPv6 UDP payload, so nothing is ever cut.
constexpr std::size_t maxDatagram = 65536;
// Room for the ancillary data of one message. If the kernel needs more it sets MSG_CTRUNC, and
// readSome() skips that datagram.
constexpr std::size_t controlBytes = 256;

// Call it right after the failing call, before another one can overwrite errno.
std::error_code lastError() {
    return {errno, std::system_category()};
}

// Errors an unconnected UDP socket may report for an earlier datagram (ICMP) or a passing
// shortage; none of them says the socket is broken.
bool isTransient(int error) {
    switch (error) {
    case EINTR:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EPERM:
    case ENOMEM:
    case ENOBUFS:
    case EMSGSIZE:
    case EINVAL:
    case EADDRNOTAVAIL:
        return true;
    default:
        return false;
    }
}

bool isIPv4Unicast(const std::uint8_t* bytes) {
    // Not limited broadcast, not multicast: a reply may leave from it.
    return !(bytes[0] >= 224);
}

void setOption(int fd, int level, int name, int value) {
    // Refused options leave the socket usable with the kernel's default.
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// The forced option may exceed the system-wide limit but needs privilege; without it the plain
// option is tried, which the kernel caps at that limit. A size of zero or less keeps the kernel's
// default.
void raiseBuffer(int fd, int forced, int plain, int bytes) {
    if (bytes <= 0) return;
    if (::setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) != 0) {
        setOption(fd, SOL_SOCKET, plain, bytes);
    }
}

} // namespace

// The socket together with the memory recvmmsg writes into, allocated once and reused for each
// batch: 32 buffers of 65536 bytes, 2 MiB in all. Once constructed it owns the descriptor, so
// destroying it closes the socket and aborts pending waits.
struct UdpListener::Socket {
    Socket(asio::io_context& context, int family, int fd)
        : socket(context, family == AF_INET ? asio::ip::udp::v4() : asio::ip::udp::v6(), fd), family(family) {
        for (std::size_t i = 0; i < receiveBatch; ++i) {
            buffers[i].resize(maxDatagram);
        }
    }

    int fd() { return socket.native_handle(); }

    asio::ip::udp::socket socket;
    const int family;
    std::array<Bytes, receiveBatch> buffers;
    std::array<sockaddr_storage, receiveBatch> names{};
    std::array<std::array<std::uint8_t, controlBytes>, receiveBatch> controls{};
    std::array<iovec, receiveBatch> vectors{};
    std::array<mmsghdr, receiveBatch> messages{};
};

// The address is parsed here so that a bad host throws to the caller instead of surfacing later as
// a failed state on the queue.
std::shared_ptr<UdpListener> UdpListener::make(Parameters parameters) {
    const auto local = SocketAddress::numeric(parameters.host, parameters.port);
    if (!local) throw std::system_error(EINVAL, std::system_category(), "not a numeric address: " + parameters.host);
    return std::shared_ptr<UdpListener>(new UdpListener(std::move(parameters), *local));
}

UdpListener::UdpListener(Parameters parameters, SocketAddress local)
    : parameters_(std::move(parameters)), localAddress_(local) {}

UdpListener::~UdpListener() = default;

void UdpListener::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void UdpListener::setNewFlowHandler(NewFlowHandler handler) {
    newFlowHandler_ = std::move(handler);
}

void UdpListener::start(std::shared_ptr<Queue> queue) {
    // A listener starts once: a second call, or a call after cancel(), does nothing.
    if (queue_ || state() != State::setup) return;
    queue_ = std::move(queue);
    onQueue([self = shared_from_this()] { self->open(); });
}

void UdpListener::onQueue(std::function<void()> work) {
    // Before start() there is no queue and the work is dropped.
    if (queue_) queue_->async(Task(std::move(work)));
}

void UdpListener::open() {
    if (state() != State::setup) return;
    SocketAddress local = localAddress_;
    int family = local.isIPv4() ? AF_INET : AF_INET6;
    int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && errno == EAFNOSUPPORT && family == AF_INET6 && local.isAny()) {
        // IPv6 is off on this machine: every address then means every IPv4 address.
        local = *SocketAddress::numeric("0.0.0.0", local.port());
        family = AF_INET;
        fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) return fail(lastError());

    // The code point fills the upper six bits of the traffic class byte, above the two ECN bits:
    // 34 becomes 34 << 2 = 136. A negative setting stays -1 and no option is set.
    const int trafficClass = parameters_.dscp >= 0 ? (parameters_.dscp & 0x3f) << 2 : -1;
    if (family == AF_INET) {
        // Makes the kernel attach the local destination address to each received datagram, which
        // readSome() needs to choose the reply address.
        setOption(fd, IPPROTO_IP, IP_PKTINFO, 1);
        if (trafficClass >= 0) setOption(fd, IPPROTO_IP, IP_TOS, trafficClass);
    } else {
        // The wildcard address takes IPv4 peers too; they show up as ::ffff:a.b.c.d.
        setOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, local.isAny() ? 0 : 1);
        setOption(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
        // IPv4 peers on a dual-stack socket are governed by the IPv4 options, so both families are
        // configured here and below.
        setOption(fd, IPPROTO_IP, IP_PKTINFO, 1);
        if (trafficClass >= 0) {
            setOption(fd, IPPROTO_IPV6, IPV6_TCLASS, trafficClass);
            setOption(fd, IPPROTO_IP, IP_TOS, trafficClass);
        }
    }
    raiseBuffer(fd, SO_SNDBUFFORCE, SO_SNDBUF, parameters_.sendBufferBytes);
    raiseBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF, parameters_.receiveBufferBytes);

    sockaddr_storage address{};
    const socklen_t length = local.toSockaddr(family, address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        // Saved first because close() may change errno. Until Socket takes it over, each failure
        // path has to close the descriptor itself.
        const auto error = lastError();
        ::close(fd);
        return fail(error);
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    // With port 0 the kernel has picked the port, so it is read back. It is stored before the
    // state turns ready, so a thread that sees ready also sees the port.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        if (const auto actual = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), boundLength)) {
            boundPort_.store(actual->port(), std::memory_order_release);
        }
    }
    try {
        socket_ = std::make_unique<Socket>(queue_->context(), family, fd);
    } catch (const std::system_error& error) {
        ::close(fd);
        return fail(error.code());
    }
    state_.store(State::ready, std::memory_order_release);
    if (stateHandler_) stateHandler_(State::ready, {});
    // Checked again after the handler has run, because awaitReadable() uses the socket without a
    // test.
    if (socket_) awaitReadable();
}

void UdpListener::fail(std::error_code error) {
    // Closing comes first, so when the handler hears of the failure the socket is gone and the
    // flows are already marked cancelled.
    close();
    state_.store(State::failed, std::memory_order_release);
    if (stateHandler_) stateHandler_(State::failed, error);
}

void UdpListener::cancel() {
    if (!queue_) {
        state_.store(State::cancelled, std::memory_order_release);
        return;
    }
    // The teardown is posted because socket_ and the handlers belong to the queue. The captured
    // reference keeps the listener alive until it has run.
    onQueue([self = shared_from_this()] {
        if (self->state() == State::cancelled) return;
        self->close();
        self->state_.store(State::cancelled, std::memory_order_release);
        // Moving the handler out releases whatever it captured once the call is over.
        if (auto handler = std::move(self->stateHandler_)) handler(State::cancelled, {});
        self->newFlowHandler_ = nullptr;
    });
}

void UdpListener::close() {
    // Pending waits complete with an error and return without rescheduling, which is why the
    // waiting flag is cleared by hand below.
    socket_.reset();
    decltype(flows_) flows;
    {
        std::lock_guard lock(flowsMutex_);
        // The table is emptied in one step, so flows are cancelled without holding the mutex.
        flows.swap(flows_);
    }
    {
        std::lock_guard lock(sendMutex_);
        sendRotation_.clear();
        waitingToWrite_ = false;
    }
    for (auto& entry : flows) {
        auto flow = entry.second;
        // Marked at once so that send() refuses new datagrams from now on; the report to the
        // flow's handler follows as separate work.
        flow->state_.store(UdpFlow::State::cancelled, std::memory_order_release);
        onQueue([flow] { flow->finishCancel(); });
    }
}

std::size_t UdpListener::flowCount() const {
    std::lock_guard lock(flowsMutex_);
    return flows_.size();
}

void UdpListener::awaitReadable() {
    // A wait fires once, so each path through readSome() that goes on reading must arm a new one
    // or post another turn. The weak reference lets the listener be destroyed while waiting, and
    // the queue is captured separately so the callback need not touch the listener.
    socket_->socket.async_wait(asio::socket_base::wait_read,
                               [weak = weak_from_this(), queue = queue_](const std::error_code& error) {
                                   if (error) return;
                                   queue->async([weak] {
                                       if (auto self = weak.lock()) self->readSome();
                                   });
                               });
}

void UdpListener::readSome() {
    for (int round = 0; round < roundsPerTurn; ++round) {
        if (!socket_) return;
        Socket& s = *socket_;
        for (std::size_t i = 0; i < receiveBatch; ++i) {
            s.vectors[i] = {s.buffers[i].data(), s.buffers[i].size()};
            auto& header = s.messages[i].msg_hdr;
            // Rebuilt each round because recvmmsg overwrites the name and control lengths and the
            // flags; stale values would shrink the room offered to the next datagram.
            header = {};
            header.msg_name = &s.names[i];
            header.msg_namelen = sizeof s.names[i];
            header.msg_iov = &s.vectors[i];
            header.msg_iovlen = 1;
            header.msg_control = s.controls[i].data();
            header.msg_controllen = s.controls[i].size();
            s.messages[i].msg_len = 0;
        }
        const int count = ::recvmmsg(s.fd(), s.messages.data(), receiveBatch, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            const int error = errno;
            // The socket is empty, so reading resumes when the wait fires. A transient error
            // instead uses up one round and tries again, which bounds the retries per turn.
            if (error == EAGAIN || error == EWOULDBLOCK) return awaitReadable();
            if (isTransient(error)) continue;
            return fail({error, std::system_category()});
        }
        // The socket is tested before each datagram because handlers run inside route() and may
        // bring it down.
        for (int i = 0; i < count && socket_; ++i) {
            const auto& header = s.messages[i].msg_hdr;
            // A cut payload is incomplete, and cut control data may lack the local address, so
            // either way the datagram is skipped.
            if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) continue;
            const auto remote = SocketAddress::fromSockaddr(static_cast<const sockaddr*>(header.msg_name), header.msg_namelen);
            if (!remote) continue;

            UdpFlow::Local local;
            bool haveIPv4Info = false;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    // The address a reply leaves from, also for datagrams sent to a broadcast address.
                    sockaddr_in v4{};
                    v4.sin_family = AF_INET;
                    v4.sin_addr = info.ipi_spec_dst;
                    if (auto address = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&v4), sizeof v4)) {
                        local.address = *address;
                        local.interfaceIndex = 0;
                        haveIPv4Info = true;
                    }
                } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO && !haveIPv4Info) {
                    // Used only when no IPv4 record has been seen, since that record carries the
                    // better reply address for an IPv4 peer.
                    in6_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    sockaddr_in6 v6{};
                    v6.sin6_family = AF_INET6;
                    v6.sin6_addr = info.ipi6_addr;
                    auto address = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
                    // IPv6 multicast addresses start with 0xff. A reply cannot leave from a
                    // multicast address, so local then keeps its default and the kernel chooses
                    // the source.
                    const bool multicast = !address || (address->isIPv4() ? !isIPv4Unicast(address->bytes()) : address->bytes()[0] == 0xff);
                    if (!multicast) {
                        local.address = *address;
                        // A link-local IPv6 address is meaningful only together with its
                        // interface, so the index is kept for the reply.
                        local.interfaceIndex = address->isIPv4() ? 0 : info.ipi6_ifindex;
                    }
                }
            }
            const std::size_t size = s.messages[i].msg_len;
            // Copied out because the receive buffer is reused in the next round.
            Bytes datagram(s.buffers[i].begin(), s.buffers[i].begin() + static_cast<std::ptrdiff_t>(size));
            route(std::move(datagram), *remote, local);
        }
        // A partly filled batch, say 10 of 32, means the socket was drained, which saves a further
        // call just to learn that it is empty.
        if (static_cast<std::size_t>(count) < receiveBatch) {
            if (socket_) awaitReadable();
            return;
        }
    }
    // Still busy: let other work on the queue run first.
    onQueue([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->readSome();
    });
}

void UdpListener::route(Bytes datagram, const SocketAddress& remote, UdpFlow::Local local) {
    std::shared_ptr<UdpFlow> flow;
    {
        // The lock ends before any handler runs: a handler may call start(), which takes the same
        // mutex in keep() and would deadlock.
        std::lock_guard lock(flowsMutex_);
        if (auto found = flows_.find(remote); found != flows_.end()) flow = found->second;
    }
    if (flow) {
        flow->arrivedAt(local);
        flow->deliver(std::move(datagram));
        return;
    }
    if (!newFlowHandler_) return;
    std::shared_ptr<UdpFlow> fresh(new UdpFlow(weak_from_this(), remote, parameters_.maxQueuedPerFlow));
    // Recorded before the handler sees the flow, so replies have their source address by the time
    // it is started. This first datagram goes to the new-flow handler and not through the flow's
    // receive handler.
    fresh->arrivedAt(local);
    newFlowHandler_(std::move(fresh), std::move(datagram));
}

void UdpListener::keep(const std::shared_ptr<UdpFlow>& flow) {
    bool taken = false;
    {
        std::lock_guard lock(flowsMutex_);
        // The first flow started for a remote wins. If a peer sends twice before its flow is
        // started, two fresh flows exist; starting the second finds the entry taken and cancels
        // it, as does a closed socket.
        if (socket_) taken = !flows_.try_emplace(flow->remote(), flow).second;
        else taken = true;
    }
    if (taken) flow->cancel();
}

void UdpListener::forget(const UdpFlow& flow) {
    {
        std::lock_guard lock(flowsMutex_);
        // Compared by identity, so a losing duplicate for the same remote does not remove the flow
        // that was kept.
        if (auto found = flows_.find(flow.remote()); found != flows_.end() && found->second.get() == &flow) {
            flows_.erase(found);
        }
    }
}

void UdpListener::scheduleSend(std::shared_ptr<UdpFlow> flow) {
    bool post = false;
    {
        std::lock_guard lock(sendMutex_);
        sendRotation_.push_back(std::move(flow));
        // One pending drain serves all flows, and while the socket is full the end of the wait
        // starts the drain, so nothing is posted then.
        post = !drainPosted_ && !waitingToWrite_;
        drainPosted_ = drainPosted_ || post;
    }
    if (post) {
        onQueue([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drainSends();
        });
    }
}

void UdpListener::drainSends() {
    {
        std::lock_guard lock(sendMutex_);
        // Cleared before the rotation is read, so a flow scheduled from here on can post a new
        // drain and is not left behind.
        drainPosted_ = false;
        if (waitingToWrite_) return;
    }
    // At most 64 turns of 64 datagrams, 4096 in all, before other work gets the queue.
    for (int turn = 0; turn < roundsPerTurn * 4; ++turn) {
        if (!socket_) return;
        std::shared_ptr<UdpFlow> flow;
        {
            std::lock_guard lock(sendMutex_);
            if (sendRotation_.empty()) return;
            flow = std::move(sendRotation_.front());
            sendRotation_.pop_front();
        }
        // One batch per turn keeps a busy flow from starving others: with 200 datagrams in A and
        // 10 in B, the batches go A 64, B 10, A 64, A 64, A 8.
        std::vector<Bytes> chunk = flow->takeQueued(sendBatch);
        std::size_t sent = 0;
        bool full = false;
        bool shortOfBuffers = false;
        if (!chunk.empty()) {
            sockaddr_storage destination{};
            const socklen_t destinationLength = flow->remote().toSockaddr(socket_->family, destination);
            const UdpFlow::Local local = flow->currentLocal();

            alignas(cmsghdr) std::array<std::uint8_t, controlBytes> control{};
            std::size_t controlLength = 0;
            // The source address is set only when it is known and of the peer's family; otherwise
            // no control data is sent and the kernel picks the source.
            if (destinationLength != 0 && !local.address.isAny() && local.address.isIPv4() == flow->remote().isIPv4()) {
                cmsghdr* c = reinterpret_cast<cmsghdr*>(control.data());
                if (socket_->family == AF_INET) {
                    in_pktinfo info{};
                    // When sending, ipi_spec_dst is the source address, the counterpart of what
                    // readSome() took from the same field.
                    std::memcpy(&info.ipi_spec_dst, local.address.bytes(), 4);
                    c->cmsg_level = IPPROTO_IP;
                    c->cmsg_type = IP_PKTINFO;
                    c->cmsg_len = CMSG_LEN(sizeof info);
                    std::memcpy(CMSG_DATA(c), &info, sizeof info);
                    // CMSG_LEN above excludes the trailing padding, while the total handed to the
                    // kernel includes it.
                    controlLength = CMSG_SPACE(sizeof info);
                } else {
                    sockaddr_storage source{};
                    local.address.toSockaddr(AF_INET6, source);
                    in6_pktinfo info{};
                    info.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(&source)->sin6_addr;
                    info.ipi6_ifindex = local.interfaceIndex;
                    c->cmsg_level = IPPROTO_IPV6;
                    c->cmsg_type = IPV6_PKTINFO;
                    c->cmsg_len = CMSG_LEN(sizeof info);
                    std::memcpy(CMSG_DATA(c), &info, sizeof info);
                    controlLength = CMSG_SPACE(sizeof info);
                }
            }

            std::array<iovec, sendBatch> vectors{};
            std::array<mmsghdr, sendBatch> messages{};
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                vectors[i] = {chunk[i].data(), chunk[i].size()};
                auto& header = messages[i].msg_hdr;
                // The whole chunk goes to one peer from one source, so the messages share the
                // destination and control block and differ only in payload.
                header.msg_name = &destination;
                header.msg_namelen = destinationLength;
                header.msg_iov = &vectors[i];
                header.msg_iovlen = 1;
                header.msg_control = controlLength != 0 ? control.data() : nullptr;
                header.msg_controllen = controlLength;
            }
            while (sent < chunk.size()) {
                if (destinationLength == 0) {
                    sent = chunk.size(); // an IPv6 peer on an IPv4 socket cannot happen; drop
                    break;
                }
                // The kernel may take part of the batch: after 40 of 64 the next call starts at
                // message 40 with 24 left. An error is returned only when the first message
                // offered fails, so it concerns the one at index sent.
                const int count = ::sendmmsg(socket_->fd(), messages.data() + sent,
                                             static_cast<unsigned>(chunk.size() - sent), MSG_DONTWAIT);
                if (count > 0) {
                    sent += static_cast<std::size_t>(count);
                    continue;
                }
                const int error = count < 0 ? errno : EAGAIN;
                if (error == EINTR) continue;
                if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
                    full = true;
                    shortOfBuffers = error == ENOBUFS;
                    break;
                }
                // This datagram cannot go (the route is gone, it is too large): skip it, keep the rest.
                ++sent;
            }
        }
        if (full) {
            // The unsent tail returns to the flow's front and the flow to the front of the
            // rotation, so sending resumes where it stopped. A flow cancelled meanwhile drops the
            // tail.
            flow->putBack(chunk, sent);
            {
                std::lock_guard lock(sendMutex_);
                sendRotation_.push_front(std::move(flow));
            }
            // Full socket buffer: wait for room. A device queue out of buffers shows no
            // writability to wait for: try again shortly.
            return shortOfBuffers ? retrySendsSoon() : awaitWritable();
        }
        // A flow with nothing left leaves the rotation and comes back through its next send().
        if (flow->keepScheduled()) {
            std::lock_guard lock(sendMutex_);
            sendRotation_.push_back(std::move(flow));
        }
    }
    std::lock_guard lock(sendMutex_);
    // The turns are used up but flows remain. Another thread may have posted a drain meanwhile, in
    // which case a second one is not needed.
    if (!drainPosted_ && !sendRotation_.empty()) {
        drainPosted_ = true;
        onQueue([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drainSends();
        });
    }
}

void UdpListener::retrySendsSoon() {
    sendStalls_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(sendMutex_);
        // Keeps producers from posting drains during the pause; they still add their flows to the
        // rotation.
        waitingToWrite_ = true;
    }
    queue_->asyncAfter(std::chrono::milliseconds(1), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->sendMutex_);
            // Must be cleared before drainSends(), which returns at once while the flag is set.
            self->waitingToWrite_ = false;
        }
        self->drainSends();
    });
}

void UdpListener::awaitWritable() {
    sendStalls_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(sendMutex_);
        waitingToWrite_ = true;
    }
    // Armed only while there is something to send, since a UDP socket is writable most of the
    // time. After an error the flag is left alone, because close() has reset it when the wait was
    // aborted.
    socket_->socket.async_wait(asio::socket_base::wait_write,
                               [weak = weak_from_this(), queue = queue_](const std::error_code& error) {
                                   if (error) return;
                                   queue->async([weak] {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       {
                                           std::lock_guard lock(self->sendMutex_);
                                           self->waitingToWrite_ = false;
                                       }
                                       self->drainSends();
                                   });
                               });
}

} // namespace platform
