#include "LyntKit/Channel/SecureChannel.h"
#include "Platform/Network/MemoryConnection.h"
#include "Tests/Support/ChannelHarness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

using namespace std::chrono_literals;
using namespace lynt;

namespace {

// Senders on many threads at once: every frame must reach the wire in the order of its nonce, or
// the receiver fails to decrypt and the channel closes.
TEST(SecureChannelConcurrency, ManyThreadsSendingArriveInNonceOrder) {
    constexpr int threads = 8;
    constexpr int perThread = 300;
    // Declared before the runtime, so its workers stop before what the handlers touch goes away.
    std::mutex mutex;
    std::condition_variable changed;
    bool authenticated = false, closed = false;
    int received = 0;
    std::vector<std::int64_t> lastSeen(threads, -1);
    bool inOrder = true;
    std::atomic<int> completions{0};

    auto runtime = platform::Runtime::makeSystem(4);
    testsupport::ChannelIdentities ids;
    auto [deviceEnd, hostEnd] = platform::makeConnectionPair();
    auto host = SecureChannel::make(hostEnd, ids.host(), *runtime, nullptr, "app.ovalis.OvalisHost.session");
    auto device = SecureChannel::make(deviceEnd, ids.reconnectingDevice(), *runtime, nullptr, "device");

    host->setOnEvent([&](const SecureChannel::Event& event) {
        std::lock_guard lock(mutex);
        if (std::holds_alternative<SecureChannel::Authenticated>(event)) authenticated = true;
        if (std::holds_alternative<SecureChannel::Closed>(event)) closed = true;
        changed.notify_all();
    });
    device->setOnEvent([&](const SecureChannel::Event& event) {
        std::lock_guard lock(mutex);
        if (const auto* r = std::get_if<SecureChannel::Received>(&event)) {
            const auto value = r->message.as<Message::Ping>()->value;
            const int thread = int(value >> 32);
            const std::int64_t index = std::int64_t(value & 0xffffffff);
            if (index <= lastSeen[thread]) inOrder = false;
            lastSeen[thread] = index;
            ++received;
        }
        if (std::holds_alternative<SecureChannel::Closed>(event)) closed = true;
        changed.notify_all();
    });
    host->start();
    device->start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return authenticated; }));
    }

    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                host->send(Message::Ping{std::uint64_t(t) << 32 | std::uint64_t(i)}, [&] { ++completions; });
            }
        });
    }
    for (auto& s : senders) s.join();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return received == threads * perThread || closed; }));
        EXPECT_FALSE(closed);
        EXPECT_EQ(received, threads * perThread);
        EXPECT_TRUE(inOrder);
    }
    host->close();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return closed; }));
    lock.unlock();
    // A write's completion may still be on its way to the queue when the close is reported.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (completions.load() < threads * perThread && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(completions.load(), threads * perThread);
}

} // namespace
