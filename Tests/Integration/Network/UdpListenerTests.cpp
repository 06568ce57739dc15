/*
 * Exercises a UDP listener over loopback sockets: sorting datagrams into flows by peer, queueing
 * and refusing sends, cancelling, bind failures, and the address replies leave from. The fixture's
 * listen() installs a handler that puts each new flow and its first datagram into arrivals, while
 * later datagrams of started flows go to received under the peer's port. Tests send from
 * UdpTestPeer sockets, then let waitFor turn the runtime until those two containers, or the peer's
 * own reads, show the expected result. startFlows has to be set before the first datagram is
 * handled.
 */
#include "Platform/Network/UdpListener.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/PrivateNetwork.h"
#include "Tests/Support/UdpTestPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <tuple>

using namespace std::chrono_literals;
using platform::Bytes;
using platform::UdpFlow;
using platform::UdpListener;
using testsupport::UdpTestPeer;

namespace {

struct UdpListenerTest : ::testing::Test {
    // Members are destroyed in reverse order, so the runtime outlives the queue, the listener and
    // the flows held in arrivals.
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<platform::Queue> queue = runtime->makeQueue("udp");
    std::shared_ptr<UdpListener> listener;
    // Every first datagram of a peer with no flow, and the flows the test chose to start.
    std::vector<std::pair<std::shared_ptr<UdpFlow>, Bytes>> arrivals;
    std::map<std::uint16_t, std::vector<Bytes>> received; // by peer port
    bool startFlows = true;

    // A failed ASSERT in here ends only listen(), not the test that called it.
    void listen(UdpListener::Parameters parameters) {
        listener = UdpListener::make(std::move(parameters));
        listener->setNewFlowHandler([this](std::shared_ptr<UdpFlow> flow, Bytes first) {
            if (startFlows) {
                // The flow keeps this handler, so capturing a shared_ptr to the flow would make it
                // keep itself alive.
                flow->setReceiveHandler([this, weak = std::weak_ptr<UdpFlow>(flow)](Bytes datagram) {
                    auto flow = weak.lock();
                    // A datagram starting with 1 counts as genuine: replies follow its destination.
                    if (!datagram.empty() && datagram[0] == 1) flow->replyFromLastDestination();
                    received[flow->remote().port()].push_back(std::move(datagram));
                });
                // Started only once its receive handler is in place, so no later datagram can
                // arrive without one. The first datagram goes to arrivals and never to received.
                flow->start();
            }
            arrivals.emplace_back(std::move(flow), std::move(first));
        });
        listener->start(queue);
        ASSERT_TRUE(runtime->runUntil([&] { return listener->state() == UdpListener::State::ready; }));
        ASSERT_NE(listener->port(), 0);
    }

    // Draining after the cancel lets pending callbacks, which capture this, run while the fixture
    // still exists. The listener is null when a test skips before listen().
    void TearDown() override {
        if (listener) listener->cancel();
        runtime->runUntilIdle();
    }

    // The condition is evaluated again and again for up to two seconds, so it may do work of its
    // own, such as reading what a peer has received so far.
    bool waitFor(const std::function<bool()>& done) { return runtime->runUntil(done, 2s); }
};

TEST_F(UdpListenerTest, SortsDatagramsIntoFlowsByPeer) {
    listen({.host = "127.0.0.1"});
    UdpTestPeer a, b;
    a.sendTo(listener->port(), Bytes{1});
    b.sendTo(listener->port(), Bytes{2});
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 2; }));
    a.sendTo(listener->port(), Bytes{3});
    a.sendTo(listener->port(), Bytes{4});
    b.sendTo(listener->port(), Bytes{5});
    // The datagrams 1 and 2 opened the flows and are in arrivals, so only 3, 4 and 5 count here.
    ASSERT_TRUE(waitFor([&] { return received[a.port()].size() == 2 && received[b.port()].size() == 1; }));
    EXPECT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].first->remote(), a.address());
    EXPECT_EQ(arrivals[0].second, Bytes{1});
    EXPECT_EQ(received[a.port()], (std::vector<Bytes>{{3}, {4}}));
    EXPECT_EQ(listener->flowCount(), 2u);
}

TEST_F(UdpListenerTest, AFlowNotStartedIsForgotten) {
    startFlows = false;
    listen({.host = "127.0.0.1"});
    UdpTestPeer a;
    a.sendTo(listener->port(), Bytes{1});
    a.sendTo(listener->port(), Bytes{2});
    // A flow that is not started is not registered, so the second datagram from the same peer is a
    // first one again: two arrivals, yet flowCount() is 0.
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 2; }));
    EXPECT_EQ(arrivals[1].second, Bytes{2});
    EXPECT_EQ(listener->flowCount(), 0u);
    // Releases the last references to the unstarted flows while the listener still runs, then lets
    // any work this causes finish.
    arrivals.clear();
    runtime->runUntilIdle();
}

TEST_F(UdpListenerTest, BurstsArriveWholeAndInOrder) {
    listen({.host = "127.0.0.1"});
    UdpTestPeer peer("127.0.0.1", 8 << 20);
    peer.sendTo(listener->port(), Bytes{0});
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 1; }));
    auto flow = arrivals[0].first;
    ASSERT_EQ(flow->state(), UdpFlow::State::ready);

    // About a 300 KB keyframe sent twice.
    constexpr std::size_t count = 546;
    std::vector<Bytes> burst;
    for (std::size_t i = 0; i < count; ++i) {
        // The index is spread over the datagram: byte 0 holds its high part, all other bytes its
        // low part. Datagram 300 is a 1 followed by 44s; without the high part it would equal
        // datagram 44, and a swap of the two would go unseen.
        Bytes datagram(1150, static_cast<std::uint8_t>(i));
        datagram[0] = static_cast<std::uint8_t>(i >> 8);
        burst.push_back(std::move(datagram));
    }
    EXPECT_TRUE(flow->send(burst));
    std::size_t got = 0;
    bool inOrder = true;
    ASSERT_TRUE(waitFor([&] {
        // Each evaluation reads everything that has arrived. A lost datagram keeps got below
        // count, so the wait times out; a swapped one clears inOrder for good.
        while (auto r = peer.receive()) {
            inOrder = inOrder && r->datagram == burst[got];
            ++got;
        }
        return got == count;
    }));
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(flow->droppedDatagrams(), 0u);
}

// Loopback never fills a send buffer; a rate-limited queue on it does (private namespace, so the
// machine's own loopback is untouched). The drain then waits for room instead of losing datagrams.
TEST_F(UdpListenerTest, AFullSocketBufferDelaysButLosesNothing) {
    // Must come before any socket is made, because a socket stays in the network namespace it was
    // created in.
    if (!testsupport::enterPrivateNetwork()) GTEST_SKIP() << "needs a network namespace (root)";
    // The burst is 546 * 1150 = 627,900 bytes, about 50 ms at this rate, well within waitFor's two
    // seconds. The 4 MB limit holds all of it, so the queue delays datagrams instead of dropping
    // them.
    if (std::system("tc qdisc add dev lo root tbf rate 100mbit burst 16kb limit 4mb") != 0) {
        GTEST_SKIP() << "needs tc with the tbf queue";
    }
    listen({.host = "127.0.0.1", .sendBufferBytes = 32 << 10});
    UdpTestPeer peer("127.0.0.1", 8 << 20);
    peer.sendTo(listener->port(), Bytes{0});
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 1; }));

    constexpr std::size_t count = 546;
    std::vector<Bytes> burst;
    for (std::size_t i = 0; i < count; ++i) {
        Bytes datagram(1150, 0);
        datagram[0] = static_cast<std::uint8_t>(i >> 8);
        datagram[1] = static_cast<std::uint8_t>(i);
        burst.push_back(std::move(datagram));
    }
    ASSERT_TRUE(arrivals[0].first->send(burst));
    std::size_t got = 0;
    bool inOrder = true;
    ASSERT_TRUE(waitFor([&] {
        while (auto r = peer.receive()) inOrder = inOrder && r->datagram == burst[got++];
        return got == count;
    }));
    EXPECT_TRUE(inOrder);
    // Shows that the send buffer really filled up; without a stall the test would pass without
    // trying the wait for room.
    EXPECT_GT(listener->sendStalls(), 0u);
}

TEST_F(UdpListenerTest, AFullFlowQueueRefusesWholeBatches) {
    listen({.host = "127.0.0.1", .maxQueuedPerFlow = 4});
    UdpTestPeer peer;
    peer.sendTo(listener->port(), Bytes{0});
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 1; }));
    auto flow = arrivals[0].first;

    // The limit is 4 and the runtime does not run between these sends, so nothing drains. Five are
    // refused (5 dropped), three are queued, two more would make 5 and are refused (7 dropped),
    // and a single one fills the queue to 4.
    EXPECT_FALSE(flow->send(std::vector<Bytes>(5, Bytes{9})));
    EXPECT_TRUE(flow->send(std::vector<Bytes>{{1}, {2}, {3}}));
    EXPECT_FALSE(flow->send(std::vector<Bytes>{{4}, {5}}));
    EXPECT_TRUE(flow->send(Bytes{4}));
    EXPECT_EQ(flow->queuedDatagrams(), 4u);
    EXPECT_EQ(flow->droppedDatagrams(), 7u);

    std::vector<Bytes> got;
    ASSERT_TRUE(waitFor([&] {
        while (auto r = peer.receive()) got.push_back(r->datagram);
        return got.size() == 4;
    }));
    // The 4 comes from the single send; a 5, or a second 4, would mean that part of a refused
    // batch had slipped in.
    EXPECT_EQ(got, (std::vector<Bytes>{{1}, {2}, {3}, {4}}));
    EXPECT_EQ(flow->queuedDatagrams(), 0u);
}

TEST_F(UdpListenerTest, CancellingAFlowOrTheListener) {
    listen({.host = "127.0.0.1"});
    UdpTestPeer a, b;
    a.sendTo(listener->port(), Bytes{1});
    b.sendTo(listener->port(), Bytes{2});
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 2; }));
    // The handlers are set after both flows have started, so these lists hold only the changes
    // that follow.
    std::vector<UdpFlow::State> aStates, bStates;
    arrivals[0].first->setStateHandler([&](UdpFlow::State s) { aStates.push_back(s); });
    arrivals[1].first->setStateHandler([&](UdpFlow::State s) { bStates.push_back(s); });

    arrivals[0].first->cancel();
    runtime->runUntilIdle();
    EXPECT_EQ(aStates, std::vector<UdpFlow::State>{UdpFlow::State::cancelled});
    EXPECT_FALSE(arrivals[0].first->send(Bytes{1}));
    EXPECT_EQ(listener->flowCount(), 1u);
    // The peer's next datagram starts over as a new flow.
    a.sendTo(listener->port(), Bytes{3});
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 3; }));

    // Cancelling the listener also cancels the flows it still has, and b's flow must report that
    // exactly once.
    listener->cancel();
    runtime->runUntilIdle();
    EXPECT_EQ(listener->state(), UdpListener::State::cancelled);
    EXPECT_EQ(bStates, std::vector<UdpFlow::State>{UdpFlow::State::cancelled});
    EXPECT_EQ(listener->flowCount(), 0u);
}

TEST_F(UdpListenerTest, BindFailureIsReported) {
    UdpTestPeer holder;
    // The holder keeps its port bound until the test ends, so this listener cannot take it.
    listener = UdpListener::make({.host = "127.0.0.1", .port = holder.port()});
    std::vector<std::pair<UdpListener::State, std::error_code>> states;
    listener->setStateHandler([&](UdpListener::State s, std::error_code e) { states.emplace_back(s, e); });
    listener->start(queue);
    runtime->runUntilIdle();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].first, UdpListener::State::failed);
    EXPECT_EQ(states[0].second, std::error_code(EADDRINUSE, std::system_category()));
    // The handler refers to the local states, which is gone by the time TearDown cancels the
    // listener.
    listener->setStateHandler({});
    // A host name instead of a numeric address is rejected by make() itself, before there is a
    // listener to report a state.
    EXPECT_THROW(UdpListener::make({.host = "localhost"}), std::system_error);
}

// In a network namespace of its own (only loopback, nothing leaves the machine) the listener can
// take every address, as the host does, and must answer from the one each peer wrote to.
TEST_F(UdpListenerTest, RepliesLeaveFromTheAddressThePeerWroteTo) {
    if (!testsupport::enterPrivateNetwork()) GTEST_SKIP() << "needs a network namespace (root)";

    for (const char* any : {"0.0.0.0", "::"}) {
        SCOPED_TRACE(any);
        // Both rounds share the fixture, and arrivals[0] below has to be this round's flow.
        arrivals.clear();
        received.clear();
        listen({.host = any});
        UdpTestPeer peer("127.0.0.1");
        // The first datagram sets where replies leave from; later ones move it only when vouched
        // for (marker 1), not otherwise (marker 2).
        struct Step {
            const char* target;
            std::uint8_t marker;
            const char* repliesFrom;
        };
        const Step steps[] = {{"127.0.0.2", 2, "127.0.0.2"}, {"127.0.0.3", 2, "127.0.0.2"}, {"127.0.0.3", 1, "127.0.0.3"}};
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            const Step& step = steps[i];
            peer.sendTo(*platform::SocketAddress::numeric(step.target, listener->port()), Bytes{step.marker});
            // The first datagram lands in arrivals and the others in received, so the sum after
            // step i is i + 1. Waiting for it also ensures the receive handler has chosen the
            // reply address before the send below.
            ASSERT_TRUE(waitFor([&] { return arrivals.size() + received[peer.port()].size() == i + 1; }));
            ASSERT_EQ(arrivals.size(), 1u);
            auto flow = arrivals[0].first;
            // Also holds for the "::" round, where an IPv6 socket sees IPv4 peers as mapped
            // addresses: the flow must present them as plain IPv4.
            EXPECT_TRUE(flow->remote().isIPv4());
            EXPECT_EQ(flow->remote(), peer.address());
            EXPECT_EQ(flow->local().host(), step.repliesFrom);
            flow->send(Bytes{2});
            std::optional<UdpTestPeer::Received> reply;
            ASSERT_TRUE(waitFor([&] { return (reply = peer.receive()).has_value(); }));
            EXPECT_EQ(reply->from.host(), step.repliesFrom);
            EXPECT_EQ(reply->from.port(), listener->port());
        }
        listener->cancel();
        runtime->runUntilIdle();
    }
    UdpTestPeer v6("::1");
    arrivals.clear();
    listen({.host = "::"});
    v6.sendTo(listener->port(), Bytes{1});
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 1; }));
    EXPECT_FALSE(arrivals[0].first->remote().isIPv4());
    EXPECT_EQ(arrivals[0].first->local().host(), "::1");
}

} // namespace
