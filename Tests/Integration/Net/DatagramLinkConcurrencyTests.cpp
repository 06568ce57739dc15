#include "Host/Net/DatagramServer.h"
#include "LyntKit/Datagram/Datagram.h"
#include "LyntKit/Datagram/DatagramOpener.h"
#include "LyntKit/Datagram/DatagramSealer.h"
#include "LyntKit/Datagram/VideoFragment.h"
#include "LyntKit/Wire/AudioPacket.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/UdpTestPeer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using lynt::DatagramKind;
using platform::Bytes;

namespace {

// The video queue and the sound path send on one link at once: every datagram arrives, no
// sequence number is used twice, and each frame's fragments carry consecutive numbers.
TEST(DatagramLinkConcurrency, VideoAndSoundFromSeveralThreadsShareOneSequence) {
    auto runtime = platform::Runtime::makeSystem(4);
    auto server = host::DatagramServer::make(*runtime, {.host = "127.0.0.1", .port = 0});
    server->start();
    ASSERT_TRUE(runtime->runUntil([&] { return server->port() != 0; }));

    lynt::DatagramKeys keys;
    // The two directions get different keys, so a datagram sealed for one way does not open as one
    // for the other.
    keys.fromResponder.data()[0] = 1;
    keys.fromInitiator.data()[0] = 2;
    const Bytes token = lynt::Datagram::newToken();
    // The callback may run on a thread of the runtime while the test polls link, so both take this
    // lock.
    std::mutex mutex;
    std::shared_ptr<host::DatagramLink> link;
    server->registerToken({token, keys, [&](std::shared_ptr<host::DatagramLink> attached) {
                               std::lock_guard lock(mutex);
                               link = std::move(attached);
                           }});
    testsupport::UdpTestPeer device("127.0.0.1", 8 << 20);
    lynt::DatagramSealer sealer(keys.fromInitiator, token);
    lynt::DatagramOpener opener(keys.fromResponder, token);
    // Until the registration has reached the endpoint's queue, hellos are dropped: repeat.
    std::optional<testsupport::UdpTestPeer::Received> ack;
    ASSERT_TRUE(runtime->runUntil([&] {
        // Sealed anew on each round: the same bytes sent twice would be a replay, not a fresh
        // hello.
        device.sendTo(server->port(), sealer.seal(DatagramKind::hello, {}));
        std::this_thread::sleep_for(1ms);
        return (ack = device.receive()).has_value();
    }));
    ASSERT_TRUE(opener.open(ack->datagram));
    std::shared_ptr<host::DatagramLink> bound;
    // The acknowledgement does not prove that the callback has stored the link yet, so that is
    // waited for separately.
    ASSERT_TRUE(runtime->runUntil([&] {
        std::lock_guard lock(mutex);
        return (bound = link) != nullptr;
    }));

    constexpr int threads = 4, frames = 40;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < frames; ++i) {
                // Fewer than 1000 frames per thread keep the numbers apart: thread 2 at step 5
                // sends 2005, and no other thread can.
                const auto number = static_cast<std::uint32_t>(t * 1000 + i);
                // 2500 bytes split into three fragments, and a frame that is not a keyframe is
                // sent once.
                bound->sendVideo(lynt::VideoFrame{number, false, 0, Bytes(2500, std::uint8_t(t))});
                bound->send(DatagramKind::audio, lynt::AudioPacket{number, 0, Bytes(300)}.encoded());
            }
        });
    }
    for (auto& sender : senders) sender.join();

    // Three fragments and one audio packet per step: 4 * 40 * 4 = 640 datagrams.
    const std::size_t expected = threads * frames * 4;
    std::vector<std::uint64_t> sequences;
    std::map<std::uint32_t, std::vector<std::uint64_t>> fragmentSequences;
    std::size_t audio = 0;
    ASSERT_TRUE(runtime->runUntil([&] {
        while (auto received = device.receive()) {
            const auto opened = opener.open(received->datagram);
            // Acknowledgements of repeated hellos may still trail in.
            if (!opened || opened->kind == DatagramKind::helloAck) continue;
            sequences.push_back(opened->sequence);
            if (opened->kind == DatagramKind::audio) {
                ++audio;
            } else {
                const auto fragment = lynt::VideoFragment::decode(opened->body);
                auto& list = fragmentSequences[fragment.frameNumber];
                // Resizing to the same length keeps the entries already filled, so the fragments
                // may arrive in any order.
                list.resize(3);
                list[fragment.index] = opened->sequence;
            }
        }
        return sequences.size() == expected;
    }));
    EXPECT_EQ(audio, std::size_t(threads * frames));
    // A set drops duplicates, so a reused number would make it smaller than 640.
    EXPECT_EQ(std::set<std::uint64_t>(sequences.begin(), sequences.end()).size(), expected);
    for (const auto& [number, list] : fragmentSequences) {
        // Numbers such as 10, 11, 12 are required even with other threads sending, so the link has
        // to take a frame's numbers in one step; an audio packet in between would give 10, 12, 13.
        EXPECT_EQ(list[1], list[0] + 1) << number;
        EXPECT_EQ(list[2], list[1] + 1) << number;
    }
    server->stop();
    // The condition is never true, so this just gives the work queued by stop() 20 ms to run.
    runtime->runUntil([] { return false; }, 20ms);
}

} // namespace
