// Secure channel throughput and round trip over loopback TCP, beside the two things that bound
// it, measured in the same run: raw single-core AES-256-GCM and raw loopback TCP. The channel's
// `ofFloor` counter is its message throughput as a fraction of the lower of the two; the
// connection layer's `ofRawTcp` is its own share of raw TCP. Senders keep up to 32 messages
// handed over and not yet written. The allocator is tuned, and the runtime sized, as the host does it.
#include "LyntKit/Channel/SecureChannel.h"
#include "LyntKit/Common/LyntNetwork.h"
#include "Platform/Crypto/AesGcm.h"
#include "Platform/Foundation/AllocatorTuning.h"
#include "Platform/Network/TcpConnection.h"
#include "Platform/Network/TcpListener.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace lynt;
using Clock = std::chrono::steady_clock;

namespace {

// Initialising this constant runs the tuning before the benchmarks start; the comma expression
// only gives the call a value to store.
const bool allocatorTuned = (platform::tuneAllocatorForMedia(), true);

constexpr std::size_t frameBytes = 1 << 20;
constexpr int window = 32;
// Both rates are left behind by the raw benchmarks for the later ones to divide by, so AesGcmSeal
// and LoopbackTcp have to run first. Zero means that the raw benchmark has not run.
double aesBytesPerSecond = 0;
double tcpBytesPerSecond = 0;

double rate(std::size_t bytes, Clock::duration elapsed) {
    return double(bytes) / std::chrono::duration<double>(elapsed).count();
}

void AesGcmSeal(benchmark::State& state) {
    platform::AesGcm cipher(platform::SecretKey32{});
    const Bytes nonce(12, 0);
    // The plaintext view covers the first frameBytes of the same buffer that takes the output, so
    // no second buffer is involved. The extra tagSize bytes leave room for the tag.
    Bytes buffer(frameBytes + platform::AesGcm::tagSize, 0x5A);
    const auto begin = Clock::now();
    for (auto _ : state) {
        cipher.seal(nonce, platform::BytesView(buffer.data(), frameBytes), {}, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    aesBytesPerSecond = rate(state.iterations() * frameBytes, Clock::now() - begin);
    state.SetBytesProcessed(std::int64_t(state.iterations() * frameBytes));
}
BENCHMARK(AesGcmSeal)->UseRealTime();

void LoopbackTcp(benchmark::State& state) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, so bind lets the kernel pick a free one. getsockname
    // then writes the chosen port back into the address, which connect uses below.
    socklen_t length = sizeof address;
    ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(server, 1);
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // One thread can connect first and accept afterwards because the kernel completes a loopback
    // connection into the listen backlog.
    const int peer = ::accept(server, nullptr, nullptr);

    std::atomic<std::size_t> received{0};
    // Reading needs its own thread: the sockets block, so a 1 MiB write would stall for good once
    // the socket buffers were full and nobody drained them.
    std::thread reader([&] {
        Bytes buffer(256 * 1024);
        for (;;) {
            const auto n = ::read(peer, buffer.data(), buffer.size());
            if (n <= 0) return;
            received += std::size_t(n);
        }
    });
    const Bytes chunk(frameBytes, 0x33);
    std::size_t sent = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (std::size_t off = 0; off < chunk.size();) {
            // A write may take only part of the chunk, so the offset moves on by what was taken
            // until the whole chunk is gone.
            const auto n = ::write(client, chunk.data() + off, chunk.size() - off);
            if (n <= 0) break;
            off += std::size_t(n);
        }
        sent += frameBytes;
    }
    while (received < sent) std::this_thread::yield();
    // The clock stops only after the reader has counted all the bytes; otherwise data still in the
    // socket buffers would count as delivered.
    tcpBytesPerSecond = rate(sent, Clock::now() - begin);
    ::shutdown(client, SHUT_WR);
    // Shutting down the client's sending side makes the reader's read return 0, which ends its
    // loop. The descriptors are closed only after the join, so the reader never uses a closed one.
    reader.join();
    ::close(client);
    ::close(peer);
    ::close(server);
    state.SetBytesProcessed(std::int64_t(sent));
}
BENCHMARK(LoopbackTcp)->UseRealTime();

// The connection layer alone: 1 MiB writes and exact 1 MiB receives over loopback TCP.
void ConnectionThroughput(benchmark::State& state) {
    auto runtime = platform::Runtime::makeSystem();
    auto listener = platform::TcpListener::make(*runtime, 0, {}, "127.0.0.1");
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<platform::Connection> accepted;
    std::size_t received = 0;
    int inFlight = 0;
    listener->setNewConnectionHandler([&](std::shared_ptr<platform::Connection> connection) {
        std::lock_guard lock(mutex);
        accepted = std::move(connection);
        accepted->start(runtime->makeQueue("receiver"));
        changed.notify_all();
    });
    listener->start(runtime->makeQueue("listener"));
    while (listener->state().kind == platform::ListenerState::Kind::setup) std::this_thread::yield();
    auto client = platform::makeTcpConnection(*runtime, "127.0.0.1", listener->port(), {});
    client->start(runtime->makeQueue("sender"));
    {
        std::unique_lock lock(mutex);
        // receiveNext dereferences the accepted connection, so nothing may go on until the
        // listener's handler has stored it.
        changed.wait(lock, [&] { return accepted != nullptr; });
    }
    // Each completion counts one message and then asks for the next, so one receive is outstanding
    // at a time. A completion without content ends the chain. The function refers to itself and to
    // the locals by reference, so they must outlive the last completion.
    std::function<void()> receiveNext = [&] {
        accepted->receive(frameBytes, [&](std::optional<Bytes> content, bool, std::optional<platform::NetworkError>) {
            if (!content) return;
            {
                std::lock_guard lock(mutex);
                ++received;
            }
            changed.notify_all();
            receiveNext();
        });
    };
    receiveNext();
    std::size_t sent = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        {
            std::unique_lock lock(mutex);
            // At most 32 sends, or 32 MiB, are outstanding. The count rises here before the send
            // and falls in its completion, which wakes this wait.
            changed.wait(lock, [&] { return inFlight < window; });
            ++inFlight;
        }
        client->send(Bytes(frameBytes, 0x11), [&](std::optional<platform::NetworkError>) {
            std::lock_guard lock(mutex);
            --inFlight;
            changed.notify_all();
        });
        ++sent;
    }
    {
        std::unique_lock lock(mutex);
        // Sends and receives both move exactly frameBytes, so the two counts can be compared
        // directly. Waiting here puts delivery, and not just the handing over, inside the measured
        // time.
        changed.wait(lock, [&] { return received == sent; });
    }
    state.counters["ofRawTcp"] = rate(sent * frameBytes, Clock::now() - begin) / tcpBytesPerSecond;
    state.SetBytesProcessed(std::int64_t(sent * frameBytes));
    runtime->stop(); // before the locals the completions use go away
}
BENCHMARK(ConnectionThroughput)->UseRealTime();

// A host and a device channel, reconnected over loopback TCP on the worker pool the host runs.
struct ChannelPair {
    // Members are destroyed in reverse order, so the runtime, declared first, outlives the
    // listener and the channels that were built on it.
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeSystem();
    platform::X25519PrivateKey hostKey = platform::X25519PrivateKey::generate();
    std::shared_ptr<platform::TcpListener> listener;
    std::shared_ptr<SecureChannel> host, device;
    std::mutex mutex;
    std::condition_variable changed;
    // Counts Authenticated events from both ends, so 2 means that the host and the device have
    // each finished the handshake.
    int ready = 0;
    // Counts messages arriving at either end, under the mutex. A ping with its pong therefore adds
    // two, while one-way traffic adds one per message.
    std::size_t received = 0;
    std::function<void(const Message&)> onDeviceMessage;

    ChannelPair() {
        const auto options = LyntNetwork::tcpParameters().socketOptions();
        listener = platform::TcpListener::make(*runtime, 0, options, "127.0.0.1");
        // The host's channel exists only once the device's connection arrives, so the constructor
        // must not return before both ends have reported in.
        listener->setNewConnectionHandler([this](std::shared_ptr<platform::Connection> connection) {
            auto handshake = std::make_shared<HostHandshake>(hostKey, HostIntro{"h", "Mac"}, [] { return std::nullopt; });
            host = SecureChannel::make(std::move(connection), handshake, *runtime, nullptr, "host");
            host->setOnEvent([this](const SecureChannel::Event& event) { count(event, false); });
            host->start();
        });
        listener->start(runtime->makeQueue("listener"));
        while (listener->state().kind == platform::ListenerState::Kind::setup) std::this_thread::yield();

        // The host key is generated anew for each pair, so the device has no earlier key to
        // compare and the check accepts whichever one it is shown.
        auto verify = [](const HostIntro&, const platform::X25519PublicKey&) { return true; };
        auto role = std::make_shared<DeviceHandshake>(platform::X25519PrivateKey::generate(),
                                                      DeviceIntro{"d", "iPad", "iPad"}, DeviceHandshake::Reconnect{verify});
        device = SecureChannel::make(platform::makeTcpConnection(*runtime, "127.0.0.1", listener->port(), options),
                                     role, *runtime, nullptr, "device");
        device->setOnEvent([this](const SecureChannel::Event& event) { count(event, true); });
        device->start();
        std::unique_lock lock(mutex);
        // After this wait both channel pointers are set and authenticated, so a benchmark can send
        // at once.
        changed.wait(lock, [&] { return ready == 2; });
    }

    // The destructor's body runs before any member is destroyed, so the runtime stops while the
    // mutex, the condition and the counters used by count still exist.
    ~ChannelPair() { runtime->stop(); }

    // Both channels report here. The device's message handler runs before the message is counted
    // and without the mutex held, so it can send a reply without blocking the other end's events,
    // and a waiter that sees the count knows that the handler has returned.
    void count(const SecureChannel::Event& event, bool onDevice) {
        if (std::holds_alternative<SecureChannel::Authenticated>(event)) {
            std::lock_guard lock(mutex);
            ++ready;
        } else if (const auto* r = std::get_if<SecureChannel::Received>(&event)) {
            if (onDevice && onDeviceMessage) onDeviceMessage(r->message);
            std::lock_guard lock(mutex);
            ++received;
        }
        changed.notify_all();
    }

    void waitForReceived(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return received >= count; });
    }
};

void ChannelThroughput(benchmark::State& state) {
    ChannelPair pair;
    Message::VideoFrame frame;
    // The payload is 1,048,576 - 32 = 1,048,544 bytes, while the rates below count a full
    // frameBytes for each message.
    frame.frame.data.assign(frameBytes - 32, 0x42);
    const Message message(std::move(frame));
    // This mutex guards only inFlight, which the written callbacks lower; the pair's own mutex
    // guards the received count.
    std::mutex mutex;
    std::condition_variable written;
    int inFlight = 0;
    std::size_t sent = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        {
            std::unique_lock lock(mutex);
            written.wait(lock, [&] { return inFlight < window; });
            ++inFlight;
        }
        pair.host->send(message, [&] {
            std::lock_guard lock(mutex);
            --inFlight;
            written.notify_all();
        });
        ++sent;
    }
    // Only the host sends here, so the received count is the number of messages that reached the
    // device. The time is taken after the last of them has arrived.
    pair.waitForReceived(sent);
    const double channelRate = rate(sent * frameBytes, Clock::now() - begin);
    state.SetBytesProcessed(std::int64_t(sent * frameBytes));
    // The slower raw rate is the bound: with AES at 4 GB/s and TCP at 6 GB/s the floor is 4, and a
    // channel at 2 GB/s reports 0.5. If either raw benchmark has not run, the floor is 0 and the
    // counter is left out.
    const double floor = std::min(aesBytesPerSecond, tcpBytesPerSecond);
    if (floor > 0) state.counters["ofFloor"] = channelRate / floor;
    // The mutex, condition and inFlight are declared after the pair and so destroyed before its
    // destructor runs. Stopping here keeps a late written callback from touching them. The
    // destructor calls stop again, so a second call has to be harmless.
    pair.runtime->stop();
}
BENCHMARK(ChannelThroughput)->UseRealTime();

void PingPong(benchmark::State& state) {
    ChannelPair pair;
    // Installed after the handshake but before the first ping, because count reads this handler
    // without taking the lock.
    pair.onDeviceMessage = [&pair](const Message& message) {
        if (const auto* ping = message.as<Message::Ping>()) pair.device->send(Message::Pong{ping->value});
    };
    std::size_t expected = 0;
    // Each round trip is one ping reaching the device and its pong reaching the host.
    for (auto _ : state) {
        // The first round waits for a count of 2, the second for 4, and so on. Only one ping is
        // under way at a time, so the benchmark gives latency and not throughput.
        expected += 2;
        pair.host->send(Message::Ping{expected});
        pair.waitForReceived(expected);
    }
}
BENCHMARK(PingPong)->UseRealTime();

} // namespace
