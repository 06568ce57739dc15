#include "Host/Net/DatagramServer.h"
#include "LyntKit/Datagram/Datagram.h"
#include "LyntKit/Datagram/DatagramOpener.h"
#include "LyntKit/Datagram/DatagramSealer.h"
#include "LyntKit/Datagram/VideoFragment.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/PrivateNetwork.h"
#include "Tests/Support/UdpTestPeer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace std::chrono_literals;
using host::DatagramLink;
using host::DatagramServer;
using lynt::Datagram;
using lynt::DatagramKind;
using platform::Bytes;
using testsupport::UdpTestPeer;

namespace {

// Gives each direction its own bytes: seed 1 yields 1 to 32 for the responder and 101 to 132 for
// the initiator. Another seed gives keys that do not open these datagrams.
lynt::DatagramKeys makeKeys(std::uint8_t seed) {
    lynt::DatagramKeys keys;
    for (std::size_t i = 0; i < 32; ++i) {
        keys.fromResponder.data()[i] = static_cast<std::uint8_t>(seed + i);
        keys.fromInitiator.data()[i] = static_cast<std::uint8_t>(seed + 100 + i);
    }
    return keys;
}

// One device: its half of a registration's keys, shared by all its sockets.
struct Device {
    // One sealer serves all sockets of a device, so its sequence numbers keep rising when the
    // device moves to another socket.
    explicit Device(Bytes token, const lynt::DatagramKeys& keys)
        : token(token), sealer(keys.fromInitiator, token), opener(keys.fromResponder, token) {}

    // A hello gets its number when it is sealed, not when it is sent. Tests make an "older" one by
    // sealing it first and sending it later.
    Bytes hello() { return sealer.seal(DatagramKind::hello, {}); }
    Bytes keepalive() { return sealer.seal(DatagramKind::keepalive, {}); }

    Bytes token;
    lynt::DatagramSealer sealer;
    lynt::DatagramOpener opener;
};

struct DatagramServerTest : ::testing::Test {
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<DatagramServer> server;
    lynt::DatagramKeys keys = makeKeys(1);
    Bytes token = Datagram::newToken();
    // Must stay below keys and token: members are initialized in declaration order and this one
    // reads both.
    Device device{token, keys};
    std::vector<std::shared_ptr<DatagramLink>> links;

    void SetUp() override {
        server = DatagramServer::make(*runtime, {.host = "127.0.0.1", .port = 0});
        server->start();
        ASSERT_TRUE(runtime->runUntil([&] { return server->port() != 0; }));
        registerToken(token, keys, links);
    }

    // The queued work of stop() runs here, while the fixture's members still exist.
    void TearDown() override {
        server->stop();
        runtime->runUntilIdle();
    }

    // The callback keeps a reference to the vector, so it has to outlive the registration's use.
    // Running until idle makes the token known before the caller sends anything.
    void registerToken(const Bytes& t, const lynt::DatagramKeys& k, std::vector<std::shared_ptr<DatagramLink>>& into) {
        server->registerToken({t, k, [&into](std::shared_ptr<DatagramLink> link) { into.push_back(std::move(link)); }});
        runtime->runUntilIdle();
    }

    // The next datagram the peer gets, opened as the device would.
    std::optional<lynt::DatagramOpener::Opened> next(const UdpTestPeer& peer, Device& from) {
        std::optional<UdpTestPeer::Received> got;
        if (!runtime->runUntil([&] { return (got = peer.receive()).has_value(); }, 2s)) return std::nullopt;
        EXPECT_EQ(got->from.port(), server->port());
        return from.opener.open(got->datagram);
    }

    // Sends a datagram on the bound flow and waits for its answer: everything sent earlier by any
    // peer has been handled by then, so what did not arrive never will.
    void settle(const UdpTestPeer& bound) {
        bound.sendTo(server->port(), device.hello());
        ASSERT_TRUE(next(bound, device));
    }

    // The sequence is the server's own count, not an echo of the hello's number.
    static void expectAck(const std::optional<lynt::DatagramOpener::Opened>& opened, std::uint64_t sequence) {
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->kind, DatagramKind::helloAck);
        EXPECT_TRUE(opened->body.empty());
        EXPECT_EQ(opened->sequence, sequence);
    }
};

TEST_F(DatagramServerTest, FirstHelloBindsAndIsAnswered) {
    UdpTestPeer a;
    a.sendTo(server->port(), device.hello());
    expectAck(next(a, device), 0);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->connection()->remote(), a.address());

    // Again on the same flow: answered, not attached again. A keepalive gets no answer.
    a.sendTo(server->port(), device.hello());
    expectAck(next(a, device), 1);
    a.sendTo(server->port(), device.keepalive());
    a.sendTo(server->port(), device.hello());
    // Number 2 directly after 1 shows that the keepalive in between used none, so nothing was sent
    // for it.
    expectAck(next(a, device), 2);
    EXPECT_EQ(links.size(), 1u);
    EXPECT_FALSE(a.receive());
}

TEST_F(DatagramServerTest, NewerKeepaliveFromAnotherSocketRebindsAndSequencesContinue) {
    UdpTestPeer a, b;
    a.sendTo(server->port(), device.hello());
    expectAck(next(a, device), 0);

    b.sendTo(server->port(), device.keepalive());
    // A keepalive that moves the link is answered, unlike one on the bound flow. The number goes
    // on from 0 to 1 because the new link shares the old one's sender.
    expectAck(next(b, device), 1);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1]->connection()->remote(), b.address());
    EXPECT_EQ(links[1]->sender(), links[0]->sender());
    // The old flow is left open for its owner to cancel.
    EXPECT_EQ(links[0]->connection()->state(), platform::UdpFlow::State::ready);
    EXPECT_EQ(server->flowCount(), 2u);
}

TEST_F(DatagramServerTest, OlderHelloOnAnotherFlowIsDroppedAndItsFlowExpires) {
    UdpTestPeer a, c;
    // Sealed before the hello that binds, so it carries the lower number although it is sent
    // later.
    const Bytes older = device.hello();
    a.sendTo(server->port(), device.hello());
    expectAck(next(a, device), 0);

    c.sendTo(server->port(), older);
    settle(a);
    EXPECT_FALSE(c.receive());
    EXPECT_EQ(links.size(), 1u);
    // It opened, so its flow is kept, but only until the unbound time-out.
    EXPECT_EQ(server->flowCount(), 2u);
    // The two steps enclose the limit: the flow is still there after 9 s and gone after 10 s.
    runtime->advance(9s);
    EXPECT_EQ(server->flowCount(), 2u);
    runtime->advance(1s);
    EXPECT_EQ(server->flowCount(), 1u);
    // The bound flow outlives its own 10 s check.
    runtime->advance(20s);
    settle(a);
    EXPECT_EQ(server->flowCount(), 1u);
}

TEST_F(DatagramServerTest, DatagramsThatDoNotOpenLeaveNoState) {
    UdpTestPeer a, stranger;
    a.sendTo(server->port(), device.hello());
    expectAck(next(a, device), 0);

    // Four ways to fail: an unknown token with the right keys, the right token with other keys,
    // one flipped bit, and 32 bytes that were not sealed.
    Device foreign(Datagram::newToken(), keys);
    Device wrongKeys(token, makeKeys(9));
    Bytes damaged = device.hello();
    damaged[20] ^= 1;
    stranger.sendTo(server->port(), foreign.hello());
    stranger.sendTo(server->port(), wrongKeys.hello());
    stranger.sendTo(server->port(), damaged);
    stranger.sendTo(server->port(), Bytes(32, 0));
    settle(a);
    // Only the bound flow of a is counted, so the stranger's datagrams left no flow behind, not
    // even one waiting for the time-out.
    EXPECT_EQ(server->flowCount(), 1u);
    EXPECT_FALSE(stranger.receive());
}

TEST_F(DatagramServerTest, MediaKindsFromTheDeviceAreRecordedButNotActedOn) {
    UdpTestPeer a;
    // Sealed before the hello, so the hello that follows is newer and can bind.
    const Bytes audio = device.sealer.seal(DatagramKind::audio, Bytes{1});
    a.sendTo(server->port(), audio);
    a.sendTo(server->port(), device.hello());
    // Number 0 shows that the audio datagram got no answer, and the single link below that it did
    // not bind.
    expectAck(next(a, device), 0);
    EXPECT_EQ(links.size(), 1u);
    a.sendTo(server->port(), audio); // a replay now: dropped by the window
    settle(a);
    EXPECT_FALSE(a.receive());
}

TEST_F(DatagramServerTest, UnregisteredTokenIsDroppedWhileItsFlowStays) {
    UdpTestPeer a;
    a.sendTo(server->port(), device.hello());
    expectAck(next(a, device), 0);
    server->unregister(token);
    runtime->runUntilIdle();

    // This hello goes unanswered, which can only be shown by a later answer on the same flow.
    a.sendTo(server->port(), device.hello());
    // A second registration answers on the same flow, so the first hello has been handled by then.
    std::vector<std::shared_ptr<DatagramLink>> otherLinks;
    const Bytes otherToken = Datagram::newToken();
    registerToken(otherToken, keys, otherLinks);
    Device other(otherToken, keys);
    a.sendTo(server->port(), other.hello());
    // The new token has its own sender, which starts again at 0.
    expectAck(next(a, other), 0);
    // With the second device's answer read, an answer to the removed token would still be waiting
    // here.
    EXPECT_FALSE(a.receive());
    EXPECT_EQ(links[0]->connection()->state(), platform::UdpFlow::State::ready);
}

TEST_F(DatagramServerTest, RegisteringTheSameTokenAgainKeepsTheSender) {
    UdpTestPeer a;
    a.sendTo(server->port(), device.hello());
    expectAck(next(a, device), 0);

    std::vector<std::shared_ptr<DatagramLink>> later;
    registerToken(token, keys, later);
    UdpTestPeer b;
    // Sealed after the first hello and therefore newer, so it moves the link to b.
    b.sendTo(server->port(), device.hello());
    // Sequence 1, not 0 again: a second sender under the same key would reuse the nonce.
    expectAck(next(b, device), 1);
    // The new binding goes to the callback of the second registration, while the sender is the one
    // created by the first.
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0]->sender(), links[0]->sender());
}

TEST_F(DatagramServerTest, KeyframeFragmentsGoTwiceWithConsecutiveSequences) {
    UdpTestPeer a;
    a.sendTo(server->port(), device.hello());
    expectAck(next(a, device), 0);
    ASSERT_EQ(links.size(), 1u);

    // 2500 bytes make three fragments. As a keyframe they go out twice, six datagrams, and frame 8
    // adds three more, which gives the nine awaited below.
    lynt::VideoFrame frame{7, true, 1234, Bytes(2500)};
    for (std::size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<std::uint8_t>(i);
    links[0]->sendVideo(frame);
    frame.number = 8;
    frame.isKeyframe = false;
    links[0]->sendVideo(frame);

    std::vector<std::pair<std::uint32_t, std::uint16_t>> seen;
    // Starts at 1 because the acknowledgement took 0. The repeated fragments have numbers of their
    // own, 4 to 6, so the receiver's replay check does not drop them.
    for (std::uint64_t expected = 1; expected <= 9; ++expected) {
        const auto opened = next(a, device);
        ASSERT_TRUE(opened) << expected;
        EXPECT_EQ(opened->kind, DatagramKind::videoFragment);
        EXPECT_EQ(opened->sequence, expected);
        EXPECT_LE(opened->body.size(), lynt::VideoFragment::headerBytes + Datagram::maxFragmentPayload);
        const auto fragment = lynt::VideoFragment::decode(opened->body);
        EXPECT_EQ(fragment.count, 3);
        seen.emplace_back(fragment.frameNumber, fragment.index);
    }
    // The second copy follows after the whole first pass, so fragments 0, 1, 2 are not sent as
    // neighbouring pairs.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint16_t>>{
                        {7, 0}, {7, 1}, {7, 2}, {7, 0}, {7, 1}, {7, 2}, {8, 0}, {8, 1}, {8, 2}}));
}

TEST_F(DatagramServerTest, AtMost64FlowsWaitUnbound) {
    std::vector<Bytes> older;
    // Sealed before the hello that binds, so none of these can take over the link; they open but
    // leave their flows unbound.
    for (int i = 0; i < 65; ++i) older.push_back(device.hello());
    UdpTestPeer a;
    a.sendTo(server->port(), device.hello());
    expectAck(next(a, device), 0);

    std::vector<std::unique_ptr<UdpTestPeer>> peers;
    for (int i = 0; i < 65; ++i) {
        peers.push_back(std::make_unique<UdpTestPeer>());
        peers.back()->sendTo(server->port(), older[i]);
    }
    settle(a);
    // 65 peers wrote, but only 64 unbound flows are kept beside the bound one.
    EXPECT_EQ(server->flowCount(), 1u + 64u);
    runtime->advance(10s);
    EXPECT_EQ(server->flowCount(), 1u);
}

// Listening on every address, as the host does (in a namespace with only loopback): answers and
// media leave from the address the device wrote to, and follow it only with a newer hello or
// keepalive.
TEST(DatagramServer, RepliesFromTheAddressTheDeviceWroteTo) {
    if (!testsupport::enterPrivateNetwork()) GTEST_SKIP() << "needs a network namespace (root)";
    auto runtime = platform::Runtime::makeVirtual();
    auto server = DatagramServer::make(*runtime, {.host = "::", .port = 0});
    server->start();
    ASSERT_TRUE(runtime->runUntil([&] { return server->port() != 0; }));
    const auto keys = makeKeys(4);
    Device device(Datagram::newToken(), keys);
    std::vector<std::shared_ptr<DatagramLink>> links;
    server->registerToken({device.token, keys, [&](std::shared_ptr<DatagramLink> link) { links.push_back(link); }});
    runtime->runUntilIdle();

    UdpTestPeer peer;
    auto to = [&](const char* address) { return *platform::SocketAddress::numeric(address, server->port()); };
    // Returns a word instead of failing, so a mismatch prints whether no datagram came or one came
    // that did not open.
    auto nextFrom = [&]() -> std::string {
        std::optional<UdpTestPeer::Received> got;
        if (!runtime->runUntil([&] { return (got = peer.receive()).has_value(); }, 2s)) return "nothing";
        return device.opener.open(got->datagram) ? got->from.host() : "unopened";
    };
    // Sealed first so that it is older than the hello that binds, yet sent after it.
    const Bytes stale = device.hello();
    peer.sendTo(to("127.0.0.2"), device.hello());
    EXPECT_EQ(nextFrom(), "127.0.0.2");
    // An older hello sent to another address is answered (same flow) but moves nothing.
    peer.sendTo(to("127.0.0.3"), stale);
    // The answer still leaves from the first address, although the old hello was written to the
    // second.
    EXPECT_EQ(nextFrom(), "127.0.0.2");
    peer.sendTo(to("127.0.0.3"), device.keepalive());
    ASSERT_EQ(links.size(), 1u);
    // A keepalive on the bound flow gets no answer, so the move is watched on the link's local
    // address. The same link is kept, as only its local address changes.
    ASSERT_TRUE(runtime->runUntil([&] { return links[0]->connection()->local().host() == "127.0.0.3"; }, 2s));
    links[0]->send(DatagramKind::audio, Bytes{1});
    EXPECT_EQ(nextFrom(), "127.0.0.3");
    server->stop();
    runtime->runUntilIdle();
}

TEST(DatagramServer, AnswersOnIPv6Loopback) {
    auto runtime = platform::Runtime::makeVirtual();
    auto server = DatagramServer::make(*runtime, {.host = "::1", .port = 0});
    server->start();
    ASSERT_TRUE(runtime->runUntil([&] { return server->port() != 0; }));
    const auto keys = makeKeys(3);
    Device device(Datagram::newToken(), keys);
    int attached = 0;
    server->registerToken({device.token, keys, [&](std::shared_ptr<DatagramLink>) { ++attached; }});

    UdpTestPeer peer("::1");
    peer.sendTo(server->port(), device.hello());
    std::optional<UdpTestPeer::Received> got;
    ASSERT_TRUE(runtime->runUntil([&] { return (got = peer.receive()).has_value(); }, 2s));
    // The answer has to come from the address that was written to, here the only one the server
    // listens on.
    EXPECT_EQ(got->from.host(), "::1");
    const auto opened = device.opener.open(got->datagram);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, DatagramKind::helloAck);
    EXPECT_EQ(attached, 1);
    server->stop();
    runtime->runUntilIdle();
}

TEST(DatagramServer, RetriesTheListenerEveryThreeSeconds) {
    // Hold a port without address reuse, so the endpoint's bind fails until it is let go.
    const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one, which getsockname() then reports
    // in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);

    auto runtime = platform::Runtime::makeVirtual();
    auto server = DatagramServer::make(*runtime, {.host = "127.0.0.1", .port = port});
    // A fixed port is reported before the server has started, while with port 0 the tests have to
    // wait for a value.
    EXPECT_EQ(server->port(), port);
    server->start();
    // The first attempt happens at 0 s and fails, and the second fails in the same way at 3 s, as
    // the blocker still holds the port.
    runtime->runUntilIdle();
    EXPECT_EQ(server->flowCount(), 0u);
    runtime->advance(3s);
    ::close(blocker);
    // Brings the clock to 5.999 s, one millisecond before the next attempt.
    runtime->advance(2999ms);
    // Nothing holds the port now until the third attempt, 6 s after the start.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    // This bind could not succeed if the server had taken the port early. The probe is closed
    // again before the attempt at 6 s.
    EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(probe);

    const auto keys = makeKeys(5);
    Device device(Datagram::newToken(), keys);
    // No callback is given; the hello below must be answered all the same.
    server->registerToken({device.token, keys, {}});
    UdpTestPeer peer;
    runtime->advance(1ms); // the third attempt binds
    peer.sendTo(port, device.hello());
    std::optional<UdpTestPeer::Received> got;
    ASSERT_TRUE(runtime->runUntil([&] { return (got = peer.receive()).has_value(); }, 2s));
    EXPECT_TRUE(device.opener.open(got->datagram));
    server->stop();
    runtime->runUntilIdle();
}

} // namespace
