#include "Host/Net/UsbmuxWatcher.h"

#include "LyntKit/Channel/SecureChannel.h"
#include "Platform/Network/TcpListener.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/ChannelHarness.h"
#include "Tests/Support/FakeUsbmuxd.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TemporaryFolder.h"
#include "Tests/Support/UsbmuxFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using host::UsbmuxWatcher;
using platform::Bytes;
using platform::PropertyList;
using testsupport::FakeUsbmuxd;

namespace {

// What the watcher passed to the tunnel handler, kept so that a test can use the connection,
// compare the queue and cancel the connection later.
struct Tunnel {
    std::shared_ptr<platform::Connection> connection;
    std::shared_ptr<platform::Queue> queue;
    std::int64_t device = 0;
};

// Takes the first part by value and appends to that copy, so the caller's bytes stay as they were.
Bytes concatenated(Bytes a, std::string_view b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The members depend on their order: the daemon and the watcher are built from the runtime and the
// socket path, and the path from the folder. Destruction runs the other way, so the runtime goes
// last. The daemon is already there when a test starts the watcher, unless the test resets it
// first.
struct UsbmuxWatcherTest : ::testing::Test {
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    testsupport::TemporaryFolder folder;
    std::filesystem::path socketPath = folder / "usbmuxd";
    std::unique_ptr<FakeUsbmuxd> daemon = std::make_unique<FakeUsbmuxd>(*runtime, socketPath);
    std::shared_ptr<UsbmuxWatcher> watcher = UsbmuxWatcher::make(*runtime, socketPath.string());
    std::vector<Tunnel> tunnels;
    // The answers to Connect requests, in order; Result 0 once they run out.
    std::vector<Bytes> connectAnswers;
    // Index of the next scripted answer. It stops at the size of connectAnswers, since the default
    // Result 0 does not count.
    std::size_t connectsAnswered = 0;

    UsbmuxWatcherTest() {
        watcher->setOnTunnel([this](std::shared_ptr<platform::Connection> connection,
                                    std::shared_ptr<platform::Queue> queue, std::int64_t device) {
            tunnels.push_back({std::move(connection), std::move(queue), device});
        });
        // Requests other than Connect are accepted at once, so a test that scripts connectAnswers
        // needs no care for Listen.
        daemon->setResponder([this](const FakeUsbmuxd::Request& request) -> std::optional<Bytes> {
            if (request.type() != "Connect") return FakeUsbmuxd::result(0);
            if (connectsAnswered < connectAnswers.size()) return connectAnswers[connectsAnswered++];
            return FakeUsbmuxd::result(0);
        });
    }

    ~UsbmuxWatcherTest() override {
        // Tunnels are cancelled and the daemon is dropped before the clock moves 2 s, so that
        // timers due by then run while the fixture's members still exist.
        for (auto& tunnel : tunnels) tunnel.connection->cancel();
        daemon.reset();
        runtime->advance(2s);
    }

    // The default argument is evaluated at the call, so a failure names the line of the caller.
    // The ASSERT leaves only this helper; the test itself goes on after a failed wait.
    void waitFor(const std::function<bool()>& done, int line = __builtin_LINE()) {
        ASSERT_TRUE(runtime->runUntil(done)) << "from line " << line;
    }

    // Lets the sockets deliver whatever is in flight without moving the clock.
    void settle() { runtime->runUntil([] { return false; }, 30ms); }

    std::size_t count(std::string_view type) const { return daemon->requestsOf(type).size(); }

    // Starts the watcher and waits until its Listen has been answered by the default responder.
    void startListening() {
        watcher->start();
        waitFor([&] { return count("Listen") == 1; });
        // The count rises when the daemon has the request, which is before the watcher has read
        // the answer; settling lets that answer arrive.
        settle();
    }

    // The newest Listen is the live one: after a reconnect this gives the new client. It needs at
    // least one Listen to have arrived.
    std::size_t listenClient() const { return daemon->requestsOf("Listen").back().client; }

    // Expects nothing new of `type` until `delay` has all but passed, then one more.
    void expectNextAfter(std::string_view type, platform::Duration delay) {
        // The count is taken before the clock moves, and the timer must already be running by
        // then, so callers first let the failure reach the watcher. For a delay of 5 s the clock
        // goes to 4999 ms, where the count must be unchanged, and then to 5000 ms.
        const std::size_t before = count(type);
        runtime->advance(delay - 1ms);
        settle();
        EXPECT_EQ(count(type), before) << type << " came early";
        runtime->advance(1ms);
        waitFor([&] { return count(type) == before + 1; });
    }

    // Waits for the next tunnel handed out.
    void openTunnel(std::int64_t device) {
        // Each call claims the next index: the first waits for tunnels[0] and demands a size of
        // exactly 1, so a surplus tunnel fails here too.
        const std::size_t index = tunnelsTaken++;
        waitFor([&] { return tunnels.size() > index; });
        ASSERT_EQ(tunnels.size(), index + 1);
        EXPECT_EQ(tunnels[index].device, device);
    }
    std::size_t tunnelsTaken = 0;
};

} // namespace

TEST_F(UsbmuxWatcherTest, ListensWithTheExactRequest) {
    testsupport::LogCapture log;
    startListening();

    const auto& listen = daemon->requests().at(0);
    // The first header word is the length of the whole message with its header, here the size of
    // the raw bytes.
    EXPECT_EQ(testsupport::usbmuxHeaderWords(listen.raw),
              (std::array<std::uint32_t, 4>{std::uint32_t(listen.raw.size()), 1, 8, 1}));
    // The header is four 32-bit words, so the property list starts at byte 16; five characters are
    // enough to tell XML from the binary form.
    EXPECT_EQ(std::string(listen.raw.begin() + 16, listen.raw.begin() + 21), "<?xml");
    ASSERT_TRUE(listen.body);
    EXPECT_EQ(*listen.body, (PropertyList::Dictionary{{"ClientVersionString", "Ovalis Host"},
                                                       {"ProgName", "LyntHost"},
                                                       {"kLibUSBMuxVersion", 3},
                                                       {"MessageType", "Listen"}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"usbmux: Listen accepted (0)"});
    EXPECT_EQ(watcher->queue()->label(), "app.ovalis.OvalisHost.usbmux");
}

TEST_F(UsbmuxWatcherTest, FailedListenRepliesAreLoggedAndRetriedAfterFiveSeconds) {
    struct Case {
        Bytes reply;
        std::string reason;
    };
    const std::string array = *PropertyList(PropertyList::Array{1}).xml();
    // Each reply fails for a reason of its own: a number other than 0, a list in place of a
    // dictionary, no number, a number sent as a string, a wrong type, a bad header. The wrong type
    // is refused although its number is 0, and the log still shows that 0.
    const std::vector<Case> cases = {
        {FakeUsbmuxd::result(2), "2"},
        {testsupport::usbmuxFrame(platform::asBytes(array)), "invalid reply"},
        {testsupport::usbmuxMessage({{"MessageType", "Result"}}), "invalid reply"},
        {testsupport::usbmuxMessage({{"MessageType", "Result"}, {"Number", "0"}}), "invalid reply"},
        {testsupport::usbmuxMessage({{"MessageType", "Other"}, {"Number", 0}}), "0"},
        {testsupport::usbmuxFrame({}, 15), "invalid reply"},
    };
    std::size_t next = 0;
    // The answer is picked when the request arrives, so raising next between two attempts is what
    // moves on to the next case. With six cases the seventh Listen gets Result 0.
    daemon->setResponder([&](const FakeUsbmuxd::Request&) -> std::optional<Bytes> {
        return next < cases.size() ? cases[next].reply : FakeUsbmuxd::result(0);
    });

    testsupport::LogCapture log;
    watcher->start();
    waitFor([&] { return count("Listen") == 1; });
    while (next < cases.size()) {
        waitFor([&] { return !daemon->isOpen(listenClient()); }); // the failed connection is closed
        ++next;
        expectNextAfter("Listen", 5s);
    }
    settle();
    // An accepted Listen keeps its connection, while the failed ones above were closed.
    EXPECT_TRUE(daemon->isOpen(listenClient()));

    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back("usbmux: Listen failed (" + c.reason + "), retrying");
    expected.push_back("usbmux: Listen accepted (0)");
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(UsbmuxWatcherTest, ListeningIsRemadeAfterTheDaemonFailsOrSendsABadEvent) {
    // Nothing listens yet: the connection fails and is retried every 5 s.
    daemon.reset();
    watcher->start();
    runtime->runUntil([] { return false; }, 30ms);
    runtime->advance(5s);
    // The attempts at 0 s and 5 s find no daemon; this one is up in time for the attempt at 10 s.
    // It starts with an empty request list, so that Listen counts as its first.
    daemon = std::make_unique<FakeUsbmuxd>(*runtime, socketPath);
    runtime->advance(5s);
    waitFor([&] { return count("Listen") == 1; });
    settle();

    // The daemon drops the connection.
    daemon->close(listenClient());
    // The watcher has to notice the closed connection before the clock moves, or the 5 s would be
    // measured from a later moment.
    settle();
    expectNextAfter("Listen", 5s);
    settle();

    // An empty event is ignored; one whose header is out of range ends the connection.
    daemon->write(listenClient(), testsupport::usbmuxFrame({}));
    // The Connect for this device shows that the empty event before it left the connection open
    // and in step.
    daemon->write(listenClient(), FakeUsbmuxd::attached(3));
    waitFor([&] { return count("Connect") == 1; });
    daemon->write(listenClient(), testsupport::usbmuxFrame({}, 0x100000));
    settle();
    EXPECT_FALSE(daemon->isOpen(listenClient()));
    expectNextAfter("Listen", 5s);
}

TEST_F(UsbmuxWatcherTest, AttachedUsbDeviceGetsATunnelToItsPort) {
    // The length is given because the text holds control bytes: three bytes up to the 1, then the
    // seven letters, which makes ten.
    const std::string handshake("L\x02\x01opening", 10);
    // The answer and the device's first bytes leave the daemon as one block, so a watcher that
    // read past the answer and dropped the rest would lose the handshake.
    connectAnswers = {concatenated(FakeUsbmuxd::result(0), handshake)};
    startListening();
    // The network device is announced first. If it were not passed over, there would be two
    // Connects, or the one Connect would name device 8.
    daemon->write(listenClient(), FakeUsbmuxd::attached(8, "Network"));
    daemon->write(listenClient(), FakeUsbmuxd::attached(7));
    openTunnel(7);

    const auto connects = daemon->requestsOf("Connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(testsupport::usbmuxHeaderWords(connects[0].raw)[0], connects[0].raw.size());
    EXPECT_EQ(*connects[0].body, (PropertyList::Dictionary{{"ClientVersionString", "Ovalis Host"},
                                                            {"ProgName", "LyntHost"},
                                                            {"kLibUSBMuxVersion", 3},
                                                            {"MessageType", "Connect"},
                                                            {"DeviceID", 7},
                                                            {"PortNumber", 28702}}));

    // The tunnel is ready, runs on the watcher's queue, and the first bytes the device sent right
    // behind the reply are still there for the handshake.
    const Tunnel& tunnel = tunnels[0];
    EXPECT_EQ(tunnel.queue, watcher->queue());
    EXPECT_EQ(tunnel.connection->state().kind, platform::ConnectionState::Kind::ready);
    EXPECT_EQ(tunnel.connection->queue(), watcher->queue());
    std::optional<std::string> received;
    tunnel.connection->receive(handshake.size(), [&](std::optional<Bytes> content, bool, auto) {
        if (content) received = std::string(content->begin(), content->end());
    });
    waitFor([&] { return received.has_value(); });
    EXPECT_EQ(*received, handshake);

    tunnel.connection->send(Bytes{'h', 'o', 's', 't'});
    const std::size_t client = connects[0].client;
    // What is sent on the tunnel must reach the daemon as plain bytes, without a usbmux header
    // around it.
    waitFor([&] { return daemon->tunnelBytes(client) == "host"; });

    // No second tunnel while this one is in use, nor to the network-attached device.
    daemon->write(listenClient(), FakeUsbmuxd::attached(7));
    // 30 s is longer than the longest back-off these tests expect, which is 10 s, so a postponed
    // attempt would show up as well.
    runtime->advance(30s);
    settle();
    EXPECT_EQ(count("Connect"), 1u);
}

TEST_F(UsbmuxWatcherTest, DeviceAuthenticatesWithTheHostThroughTheTunnel) {
    // The device's end: a loopback listener that the daemon joins the tunnel to.
    testsupport::ChannelIdentities ids;
    testsupport::ChannelEvents deviceEvents, hostEvents;
    std::shared_ptr<lynt::SecureChannel> device, hostChannel;
    auto listener = platform::TcpListener::make(*runtime, 0, {}, "127.0.0.1");
    listener->setNewConnectionHandler([&](std::shared_ptr<platform::Connection> connection) {
        device = lynt::SecureChannel::make(std::move(connection), ids.reconnectingDevice(), *runtime, nullptr, "device");
        device->setOnEvent(deviceEvents.recorder());
        device->start();
    });
    listener->start(runtime->mainQueue());
    // Port 0 lets the system choose, so the port can be handed to the daemon only once the
    // listener is ready.
    waitFor([&] { return listener->state().kind == platform::ListenerState::Kind::ready; });
    daemon->forwardTunnelsTo(listener->port());

    startListening();
    daemon->write(listenClient(), FakeUsbmuxd::attached(4));
    openTunnel(4);
    // The device may already have sent its opening: the host's channel starts on the ready tunnel.
    waitFor([&] { return device != nullptr; });
    // The channel takes the connection together with the queue the tunnel came with, because the
    // connection already runs on that queue.
    hostChannel = lynt::SecureChannel::make(tunnels[0].connection, ids.host(), *runtime, tunnels[0].queue, "session");
    hostChannel->setOnEvent(hostEvents.recorder());
    hostChannel->start();

    // Both ends must have authenticated before the ping is sent; the ping is then the one message
    // the device has recorded.
    waitFor([&] { return hostEvents.peer() && deviceEvents.peer(); });
    hostChannel->send(lynt::Message::Ping{7});
    waitFor([&] { return deviceEvents.messages().size() == 1; });
    device->close(lynt::Message::Bye{"done"});
    waitFor([&] { return hostEvents.closed(); });
    EXPECT_EQ(hostEvents.lines().front(), "authenticated reconnect");
    EXPECT_EQ(hostEvents.lines().back(), "closed");
    listener->cancel();
}

TEST_F(UsbmuxWatcherTest, ConnectFailuresAreRetried) {
    struct Case {
        std::string name;
        Bytes answer;
        platform::Duration retry;
    };
    // Only a proper Result with a number other than 0 gets the short 750 ms; an answer that cannot
    // be taken as a Result waits 5 s.
    const std::vector<Case> cases = {
        {"refused", FakeUsbmuxd::result(3), 750ms},
        {"no number", testsupport::usbmuxMessage({{"MessageType", "Result"}}), 5s},
        {"another type", testsupport::usbmuxMessage({{"MessageType", "Attached"}, {"Number", 0}}), 5s},
        {"bad header", testsupport::usbmuxFrame({}, 15), 5s},
    };
    for (const auto& c : cases) connectAnswers.push_back(c.answer);
    startListening();
    daemon->write(listenClient(), FakeUsbmuxd::attached(5));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both counts are 0 before the first Connect arrives, so the second condition keeps the
        // first round from passing too early.
        waitFor([&] { return count("Connect") == connectsAnswered && connectsAnswered > 0; });
        const std::size_t client = daemon->requestsOf("Connect").back().client;
        // The attempt's connection is given up at once: the device is free for the retry.
        waitFor([&] { return !daemon->isOpen(client); });
        expectNextAfter("Connect", c.retry);
    }
    // The four scripted answers are used up, so the last retry gets Result 0 and becomes the
    // tunnel.
    openTunnel(5);
}

TEST_F(UsbmuxWatcherTest, UnansweredConnectIsRetriedAfterTheDaemonCloses) {
    daemon->setResponder([](const FakeUsbmuxd::Request& request) -> std::optional<Bytes> {
        // Returning no value leaves the Connect without an answer, so the attempt stays open until
        // the daemon closes it below.
        if (request.type() == "Connect") return std::nullopt;
        return FakeUsbmuxd::result(0);
    });
    startListening();
    daemon->write(listenClient(), FakeUsbmuxd::attached(5));
    waitFor([&] { return count("Connect") == 1; });
    daemon->close(daemon->requestsOf("Connect").back().client);
    settle();
    expectNextAfter("Connect", 5s);
}

TEST_F(UsbmuxWatcherTest, DetachedStopsAttemptsAndForgetsTheBackoff) {
    connectAnswers = {FakeUsbmuxd::result(3)};
    startListening();
    daemon->write(listenClient(), FakeUsbmuxd::attached(5));
    waitFor([&] { return count("Connect") == 1; });
    // The clock has not moved since the refusal, so the device is detached while the 750 ms retry
    // is still pending. The 20 s that follow would have fired it.
    daemon->write(listenClient(), FakeUsbmuxd::detached(5));
    settle();
    runtime->advance(20s);
    settle();
    EXPECT_EQ(count("Connect"), 1u);

    // Attached again: at once, no back-off left over.
    daemon->write(listenClient(), FakeUsbmuxd::attached(5));
    // The clock stands still here, so the tunnel can open only if the Connect was sent without any
    // wait. The one scripted refusal is spent, so Result 0 answers it.
    openTunnel(5);
}

TEST_F(UsbmuxWatcherTest, BackoffAfterEachTunnel) {
    struct Step {
        bool wasUsed;
        bool authenticated;
        platform::Duration open; // how long the tunnel stays open before it ends
        platform::Duration wait; // until the next Connect
    };
    // The nth short tunnel in a row waits 2 to the power n-1 seconds, at most 10: the fifth would
    // give 16 and gets 10. The step that never authenticated comes when the count is one; the next
    // short tunnel waits 2 s, as the second would, so the count was neither raised nor cleared.
    const std::vector<Step> steps = {
        {false, true, 2s, 1s},   // authenticated, no hello, short: 1, 2, 4, 8, then 10 s
        {false, true, 2s, 2s},
        {false, true, 10s, 4s},  // exactly 10 s still counts as short
        {false, true, 0s, 8s},
        {false, true, 0s, 10s},
        {false, true, 0s, 10s},
        {true, true, 0s, 1s},    // a session: the count starts over
        {false, true, 0s, 1s},
        {false, false, 0s, 10s}, // never authenticated (or refused while not accepting): 10 s, count kept
        {false, true, 0s, 2s},
        {false, true, 11s, 1s},  // open more than 10 s: 1 s, and the count is one
        {false, true, 0s, 2s},
    };
    startListening();
    daemon->write(listenClient(), FakeUsbmuxd::attached(9));
    openTunnel(9);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = steps[i];
        // Nothing else moves the clock while a tunnel is open, so the watcher sees exactly this
        // duration and the 10 s limit is met to the millisecond.
        runtime->advance(step.open);
        tunnels.back().connection->cancel();
        // No session runs on these tunnels, so the test itself reports the end and how the tunnel
        // was used; the watcher times the next Connect from this call.
        watcher->tunnelEnded(9, step.wasUsed, step.authenticated);
        settle();
        expectNextAfter("Connect", step.wait);
        openTunnel(9);
    }
}
