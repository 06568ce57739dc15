// A 300 KB keyframe on the UDP path: fragments sealed and sent over loopback by the host's
// endpoint, against sealing the same payloads with AES-GCM alone. Every datagram must arrive.
#include "Host/Net/DatagramServer.h"
#include "LyntKit/Crypto/DatagramCipher.h"
#include "LyntKit/Datagram/Datagram.h"
#include "LyntKit/Datagram/DatagramOpener.h"
#include "LyntKit/Datagram/DatagramSealer.h"
#include "LyntKit/Datagram/VideoFragment.h"
#include "Platform/Runtime/Runtime.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr std::size_t keyframeBytes = 300 * 1000;

// A fixed byte pattern, cut to 8 bits: index 9 gives 279, stored as 23. Equal content on each call
// lets the benchmarks work on the same frame.
lynt::VideoFrame keyframe() {
    lynt::VideoFrame frame{1, true, 0, lynt::Bytes(keyframeBytes)};
    for (std::size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<std::uint8_t>(i * 31);
    return frame;
}

// Fixed keys, different for each direction: bytes 0 to 31 from the responder and 64 to 95 from the
// initiator. The host's side seals with the first, the device's hello with the second.
lynt::DatagramKeys keys() {
    lynt::DatagramKeys k;
    for (std::size_t i = 0; i < 32; ++i) {
        k.fromResponder.data()[i] = static_cast<std::uint8_t>(i);
        k.fromInitiator.data()[i] = static_cast<std::uint8_t>(i + 64);
    }
    return k;
}

// The plaintexts of the keyframe's datagrams: the kind byte and each encoded fragment, twice.
std::vector<lynt::Bytes> bodies() {
    std::vector<lynt::Bytes> out;
    // Two copies, matching the factor 2 in the byte counts and in perFrame of sealAndSendKeyframe.
    for (int copy = 0; copy < 2; ++copy) {
        for (const auto& fragment : lynt::VideoFragment::split(keyframe(), lynt::Datagram::maxFragmentPayload)) {
            lynt::Bytes body{static_cast<std::uint8_t>(lynt::DatagramKind::videoFragment)};
            const auto encoded = fragment.encoded();
            body.insert(body.end(), encoded.begin(), encoded.end());
            out.push_back(std::move(body));
        }
    }
    return out;
}

void rawSeal(benchmark::State& state) {
    const auto plaintexts = bodies();
    const auto k = keys();
    lynt::DatagramCipher cipher(k.fromResponder);
    const lynt::Bytes token(8, 7);
    // Runs on across iterations, so no nonce repeats under the key although the plaintexts do.
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        for (const auto& body : plaintexts) benchmark::DoNotOptimize(cipher.seal(body, sequence++, token));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * plaintexts.size()));
    // Counts picture bytes only, for both copies; kind bytes and fragment headers are left out.
    state.SetBytesProcessed(std::int64_t(state.iterations() * keyframeBytes * 2));
}
BENCHMARK(rawSeal)->Unit(benchmark::kMicrosecond);

// The device: a loopback socket with room for a whole burst, and a thread that counts arrivals.
class Receiver {
public:
    Receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // 32 MiB. The forced option can exceed the system's limit but needs a privilege; without
        // it, the plain option is used and the kernel caps the size at its limit.
        int buffer = 32 << 20;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
        // Bounds receiveOne() to two seconds, so a missing answer ends as an empty result instead
        // of blocking for good.
        timeval timeout{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // The port stays 0, so the kernel picks a free one at bind.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // The order matters: the thread has to be joined before the descriptor it polls is closed. An
    // idle thread notices the flag after at most about 50 ms.
    ~Receiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }

    // Sends from the same socket that receives, so the answer to the sender's address arrives
    // here.
    void sendTo(std::uint16_t port, const lynt::Bytes& datagram) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::optional<lynt::Bytes> receiveOne() const {
        lynt::Bytes buffer(2048);
        const ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (size < 0) return std::nullopt;
        buffer.resize(std::size_t(size));
        return buffer;
    }

    // Call it at most once, and only after receiveOne() is done: both read the same socket, and
    // the thread would take and discard the datagram the other waits for. Contents are ignored;
    // only the number of datagrams counts.
    void startCounting() {
        thread_ = std::thread([this] {
            std::array<std::array<std::uint8_t, 2048>, 64> buffers;
            std::array<iovec, 64> vectors;
            std::array<mmsghdr, 64> messages{};
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                // The timeout lets the loop look at stop_ even when nothing arrives.
                if (::poll(&ready, 1, 50) <= 0) continue;
                for (std::size_t i = 0; i < messages.size(); ++i) {
                    vectors[i] = {buffers[i].data(), buffers[i].size()};
                    // The kernel writes results back into these headers, so they are rebuilt
                    // before each call.
                    messages[i] = {};
                    messages[i].msg_hdr.msg_iov = &vectors[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                }
                // Takes what is queued, up to 64 at once, without waiting for a full batch: 130
                // waiting datagrams need rounds of 64, 64 and 2.
                const int count = ::recvmmsg(fd_, messages.data(), messages.size(), MSG_DONTWAIT, nullptr);
                // A failed call returns -1, which would become a huge number in the unsigned sum.
                if (count > 0) received_.fetch_add(std::uint64_t(count), std::memory_order_release);
            }
        });
    }
    std::uint64_t received() const { return received_.load(std::memory_order_acquire); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> received_{0};
};

void sealAndSendKeyframe(benchmark::State& state) {
    auto runtime = platform::Runtime::makeSystem(2);
    // Port 0 asks for any free port; the wait below ends once the server reports the real one.
    auto server = host::DatagramServer::make(*runtime, {.host = "127.0.0.1", .port = 0});
    server->start();
    if (!runtime->runUntil([&] { return server->port() != 0; })) return state.SkipWithError("no listener");

    const auto k = keys();
    const lynt::Bytes token = lynt::Datagram::newToken();
    // Guards link, which the callback sets, possibly on one of the runtime's threads, while this
    // thread reads it.
    std::mutex mutex;
    std::shared_ptr<host::DatagramLink> link;
    server->registerToken({token, k, [&](std::shared_ptr<host::DatagramLink> attached) {
                               std::lock_guard lock(mutex);
                               link = std::move(attached);
                           }});
    Receiver device;
    lynt::DatagramSealer deviceSealer(k.fromInitiator, token);
    std::this_thread::sleep_for(10ms); // let the registration land on the endpoint's queue
    device.sendTo(server->port(), deviceSealer.seal(lynt::DatagramKind::hello, {}));
    const auto ack = device.receiveOne();
    std::shared_ptr<host::DatagramLink> bound;
    {
        // The pointer is copied under the lock, so the loop can use its own reference without
        // locking.
        std::lock_guard lock(mutex);
        bound = link;
    }
    if (!ack || !bound) return state.SkipWithError("no helloAck");
    // Started only after the answer was read, so the count begins with the first video datagram
    // and can be compared with expected directly.
    device.startCounting();

    const auto frame = keyframe();
    // If the frame split into 250 fragments, each sendVideo() would have to deliver 500 datagrams.
    const std::uint64_t perFrame = 2 * lynt::VideoFragment::split(frame, lynt::Datagram::maxFragmentPayload).size();
    std::uint64_t expected = 0;
    for (auto _ : state) {
        bound->sendVideo(frame);
        // Both expected and received() are running totals, so nothing is reset between iterations.
        // The deadline turns a loss into an error instead of an endless wait.
        expected += perFrame;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (device.received() < expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (device.received() < expected) {
            state.SkipWithError("datagrams lost");
            break;
        }
    }
    // The min keeps the unsigned subtraction from wrapping: 500 expected and 498 received give 2,
    // and 501 received would give 0.
    state.counters["lost"] = double(expected - std::min(expected, device.received()));
    state.counters["refused"] = double(bound->connection()->droppedDatagrams());
    state.SetItemsProcessed(std::int64_t(expected));
    state.SetBytesProcessed(std::int64_t(state.iterations() * keyframeBytes * 2));
    server->stop();
}
BENCHMARK(sealAndSendKeyframe)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the socket alone costs: the same datagrams, already sealed, through plain sendmmsg calls.
void sendSealedOnly(benchmark::State& state) {
    // Everything is sealed before the timed loop, and the same bytes are sent again in each
    // iteration. That works because the receiver counts datagrams without opening them.
    const auto plaintexts = bodies();
    lynt::DatagramCipher cipher(keys().fromResponder);
    const lynt::Bytes token(8, 7);
    std::vector<lynt::Bytes> datagrams;
    std::uint64_t sequence = 0;
    for (const auto& body : plaintexts) datagrams.push_back(cipher.seal(body, sequence++, token));

    Receiver device;
    // Filled by getsockname with the port the kernel chose for the receiver.
    sockaddr_in to{};
    socklen_t length = sizeof to;
    ::getsockname(device.fd(), reinterpret_cast<sockaddr*>(&to), &length);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    device.startCounting();
    std::uint64_t expected = 0;
    for (auto _ : state) {
        // There is no step in the loop header because the position advances by what the kernel
        // really took.
        for (std::size_t at = 0; at < datagrams.size();) {
            std::array<iovec, 64> vectors;
            std::array<mmsghdr, 64> messages{};
            const std::size_t count = std::min<std::size_t>(64, datagrams.size() - at);
            for (std::size_t i = 0; i < count; ++i) {
                vectors[i] = {datagrams[at + i].data(), datagrams[at + i].size()};
                // The sending socket is not connected, so each message has to name its
                // destination.
                messages[i].msg_hdr.msg_name = &to;
                messages[i].msg_hdr.msg_namelen = sizeof to;
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            // May accept fewer than count messages; the next round then starts at the first unsent
            // one.
            const int sent = ::sendmmsg(fd, messages.data(), unsigned(count), 0);
            // Leaves only the inner loop. The full number is still added to expected, so a failed
            // send shows up as lost datagrams after the deadline.
            if (sent <= 0) break;
            at += std::size_t(sent);
        }
        expected += datagrams.size();
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (device.received() < expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (device.received() < expected) {
            state.SkipWithError("datagrams lost");
            break;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(std::int64_t(expected));
}
BENCHMARK(sendSealedOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
