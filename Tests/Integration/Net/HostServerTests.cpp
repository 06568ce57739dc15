#include "Host/Net/HostServer.h"
#include "Host/System/ComputerName.h"
#include "Host/System/PairingWindow.h"
#include "Host/System/TrustedDevices.h"
#include "LyntKit/Common/LyntNetwork.h"
#include "Platform/Network/TcpListener.h"
#include "Tests/Support/FakeUsbmuxd.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/LoopbackSocket.h"
#include "Tests/Support/ScriptedDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using host::HostServer;
using host::HostSession;
using lynt::Message;
using testing::Contains;
using testing::ElementsAre;
using testsupport::ScriptedDevice;
using testsupport::endedByPeer;
using testsupport::silentConnection;

namespace {

// The fixture's server is already listening when a test body starts, which is why "listening"
// comes first in the expected events.
class HostServerTest : public testsupport::HostServerFixture {
protected:
    static testsupport::DeviceIdentity device(std::string id, std::string name, std::string kind = "iphone") {
        return {{std::move(id), std::move(name), std::move(kind)}};
    }

    // The whole line has to match; `logIndex` is the one to use when only the beginning is known.
    bool logged(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The position of the first line starting with `prefix`, or -1.
    long logIndex(const std::string& prefix) const {
        const auto lines = log.lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) return long(i);
        return -1;
    }
    // Trusted, reconnected, lock on disconnect set, and hello said.
    bool activeWithLockOnDisconnect(ScriptedDevice& device) {
        // The lock setting goes out before the hello, so the session already has it when it
        // becomes active.
        if (!trustAndReconnect(device)) return false;
        device.send(Message::LockOnDisconnect{true});
        return sayHello(device);
    }
    // A session leaves the list some time after its device has gone, so this waits and returns
    // false if the list does not empty in time.
    bool noSessions() {
        return runUntil([&] { return server->sessions().empty(); });
    }
};

TEST_F(HostServerTest, PairsWithTheWindowsCodeThenReconnectsWithTheTrustedKey) {
    ScriptedDevice phone(*runtime, device("phone-1", "Anna's iPhone"));
    ASSERT_TRUE(pair(phone));
    ASSERT_TRUE(phone.expect<Message::Authenticated>());
    const auto info = phone.expect<Message::HostInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hostInfo.hostID, identity->hostID());
    EXPECT_EQ(info->hostInfo.hostName, host::computerName());
    // The device can have its messages before the server's event has been reported, so the count
    // is awaited before the list is compared.
    EXPECT_TRUE(runUntil([&] { return events().size() == 2; }));
    EXPECT_THAT(events(), ElementsAre("listening", "paired Anna's iPhone"));
    EXPECT_TRUE(server->context().trusted->isTrusted("phone-1", phone.publicKey()));
    EXPECT_FALSE(server->context().pairing->currentCode()) << "a code pairs one device only";
    EXPECT_TRUE(logged("host: Anna's iPhone (iphone) paired over Network"));

    // A drop says no goodbye, so the log gives "connection closed" as the reason and not words
    // from the device.
    phone.drop();
    ASSERT_TRUE(noSessions());
    EXPECT_TRUE(logged("host: session with Anna's iPhone ended: connection closed"));

    phone.reconnect(port());
    ASSERT_TRUE(phone.expect<Message::Authenticated>());
    EXPECT_TRUE(logged("host: Anna's iPhone (iphone) reconnected over Network"));
    // The pong carries the ping's value back, which shows that the reconnected channel works in
    // both directions.
    phone.send(Message::Ping{77});
    const auto pong = phone.expect<Message::Pong>();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->value, 77u);
}

TEST_F(HostServerTest, AnUnknownKeyIsToldItIsNotPaired) {
    struct Case {
        std::string kind, word;
    };
    // The kind chooses the word in the refusal, and case matters: "ipad" gives "iPad", while
    // "iPad" is not recognised and gets "iPhone" like the rest.
    for (const auto& [kind, word] : {Case{"iphone", "iPhone"}, Case{"ipad", "iPad"}, Case{"iPad", "iPhone"}}) {
        ScriptedDevice stranger(*runtime, device("stranger-" + kind, "Stranger", kind));
        stranger.reconnect(port());
        const auto ending = stranger.expectClosed();
        EXPECT_EQ(ending.byeReason, "This " + word + " isn\u2019t paired with " + host::computerName() +
                                        " anymore. Pair it again with the code in Ovalis Host.")
            << kind;
        // The refusal arrives as a goodbye with a reason, not as a channel error, so the device
        // has a text to show.
        EXPECT_FALSE(ending.error) << kind;
        ASSERT_TRUE(noSessions());
    }
    // The log says "Device" and not "Stranger": the name of a device that is not trusted is not
    // used.
    EXPECT_TRUE(logged("host: session with Device ended: connection closed"));
}

TEST_F(HostServerTest, AHelloOfAnotherVersionIsAskedToUpdate) {
    // One version below and one above the 2 that the host advertises, so both older and newer
    // devices are covered.
    for (std::int64_t version : {1, 3}) {
        ScriptedDevice phone(*runtime, device("phone-" + std::to_string(version), "Old Phone"));
        ASSERT_TRUE(trustAndReconnect(phone));
        phone.sendHello(version);
        const auto ending = phone.expectClosed();
        // The notice must reach the device before the channel closes, or it would see only a lost
        // connection.
        ASSERT_TRUE(ending.lastNotice) << version;
        EXPECT_EQ(ending.lastNotice->kind, lynt::Notice::Kind::error);
        EXPECT_EQ(ending.lastNotice->title, "Update needed");
        EXPECT_EQ(ending.lastNotice->message,
                  "Ovalis Host and Ovalis on this device are different versions. Update both.");
        ASSERT_TRUE(noSessions());
        // A refused hello does not make its session the active one.
        EXPECT_EQ(server->active(), nullptr);
    }
    EXPECT_TRUE(logged("host: session with Old Phone ended: connection closed"));
}

// Each wrong code counts once against the code: the third failure of a code brings a new one.
TEST_F(HostServerTest, AWrongCodeIsRejectedAndCountsOnceAgainstTheCode) {
    const auto code = server->context().pairing->open();
    // The code is not known in advance, so the wrong one is picked to differ from it: "111111" if
    // the code happens to be "000000", otherwise "000000".
    const std::string wrong = code == "000000" ? "111111" : "000000";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // A wrong code ends the connection, so each attempt needs a new device; the id stays the
        // same.
        ScriptedDevice guesser(*runtime, device("guesser", "Guesser"));
        guesser.pair(port(), wrong);
        const auto ending = guesser.expectClosed();
        ASSERT_TRUE(ending.error);
        EXPECT_EQ(*ending.error, lynt::ChannelError(lynt::HandshakeError::rejected(lynt::Rejection::wrongCode)));
        ASSERT_TRUE(noSessions());
        if (attempt < 3) {
            // After failures one and two the code still stands. If a failure were counted twice,
            // the second attempt would already have replaced it.
            EXPECT_EQ(server->context().pairing->currentCode(), code) << attempt;
        }
    }
    EXPECT_NE(server->context().pairing->currentCode(), code);
    EXPECT_FALSE(server->context().trusted->isTrusted("guesser", ScriptedDevice(*runtime).publicKey()));
}

TEST_F(HostServerTest, TheNewestHelloTakesOverWithoutLockingTheMac) {
    ScriptedDevice first(*runtime, device("a", "Anna's iPad", "ipad"));
    ScriptedDevice second(*runtime, device("b", "Ben's iPhone"));
    ASSERT_TRUE(trustAndReconnect(first));
    first.send(Message::LockOnDisconnect{true});
    ASSERT_TRUE(sayHello(first));
    EXPECT_EQ(advertiser->txt("s"), "busy");

    ASSERT_TRUE(trustAndReconnect(second));
    ASSERT_TRUE(sayHello(second));
    const auto ending = first.expectClosed();
    EXPECT_EQ(ending.byeReason, "Ben's iPhone is using this computer now.");
    ASSERT_TRUE(runUntil([&] { return server->sessions().size() == 1; }));
    EXPECT_EQ(server->active(), sessionOf(second));
    EXPECT_THAT(events(), ElementsAre("listening", "connected Anna's iPad", "connected Ben's iPhone"));
    EXPECT_EQ(advertiser->txt("s"), "busy");
    EXPECT_TRUE(logged("host: session with Anna's iPad ended: another device took over"));
    EXPECT_EQ(world().immediateLocks, 0);

    // A hello again on the active session keeps it and reports it again.
    ASSERT_TRUE(sayHello(second));
    ASSERT_TRUE(runUntil([&] { return events().size() == 4; }));
    EXPECT_EQ(events().back(), "connected Ben's iPhone");
    EXPECT_FALSE(second.isClosed());
}

// The session a hello took over from may still send a hello of its own before its channel has
// closed; that hello must not take over back.
TEST_F(HostServerTest, AHelloFromTheSessionTakenOverIsIgnored) {
    ScriptedDevice first(*runtime, device("a", "Anna's iPad", "ipad"));
    ScriptedDevice second(*runtime, device("b", "Ben's iPhone"));
    ASSERT_TRUE(trustAndReconnect(first));
    ASSERT_TRUE(sayHello(first));
    ASSERT_TRUE(trustAndReconnect(second));
    second.send(Message::LockOnDisconnect{true});
    // Seeing the flag on the server's side shows that the second session is handling messages
    // before the two hellos are sent.
    ASSERT_TRUE(runUntil([&] { return sessionOf(second)->lockWhenDone; }));
    second.sendHello();
    // Nothing waits between the two hellos, so this one can arrive while the takeover is still
    // closing the first channel.
    first.sendHello();
    first.expectClosed();
    ASSERT_TRUE(runUntil([&] { return server->sessions().size() == 1; }));
    EXPECT_EQ(server->active(), sessionOf(second));
    EXPECT_FALSE(second.isClosed());
    // A hello that took over back would have added a second "connected Anna's iPad" here.
    EXPECT_THAT(events(), ElementsAre("listening", "connected Anna's iPad", "connected Ben's iPhone"));
}

TEST_F(HostServerTest, ABackgroundByeLocksAMinuteLaterUnlessADeviceSaysHello) {
    ScriptedDevice phone(*runtime, device("p", "Anna's iPhone"));
    ASSERT_TRUE(activeWithLockOnDisconnect(phone));
    // The server tells this goodbye by its reason text. Any other text, such as "done" in the next
    // test, locks at once.
    phone.bye(std::string(Message::backgroundByeReason));
    ASSERT_TRUE(noSessions());
    EXPECT_THAT(events(), ElementsAre("listening", "connected Anna's iPhone", "disconnected"));
    EXPECT_TRUE(logged("host: session with Anna's iPhone ended: the device said: " +
                       std::string(Message::backgroundByeReason)));
    // The lock is due 60 seconds after the goodbye: at 59 nothing has happened, and two seconds
    // later, at 61, the Mac has been locked once.
    advance(59);
    EXPECT_EQ(world().immediateLocks, 0);
    advance(2);
    EXPECT_EQ(world().immediateLocks, 1);

    // Again, and this time a hello comes back within the minute.
    ASSERT_TRUE(activeWithLockOnDisconnect(phone));
    phone.bye(std::string(Message::backgroundByeReason));
    ASSERT_TRUE(noSessions());
    // The hello comes 30 seconds into the second wait. The next 60 seconds carry the clock past
    // the moment the lock was due, and the count stays at one.
    advance(30);
    ASSERT_TRUE(trustAndReconnect(phone));
    ASSERT_TRUE(sayHello(phone));
    advance(60);
    EXPECT_EQ(world().immediateLocks, 1);
    EXPECT_TRUE(logged("host: pending lock cancelled: Anna's iPhone said hello"));
}

TEST_F(HostServerTest, AnOrdinaryEndLocksAtOnceOnlyForADeviceThatSaidHello) {
    ScriptedDevice quiet(*runtime, device("q", "Quiet"));
    ASSERT_TRUE(trustAndReconnect(quiet));
    quiet.send(Message::LockOnDisconnect{true});
    quiet.bye("done");
    ASSERT_TRUE(noSessions());
    EXPECT_EQ(world().immediateLocks, 0) << "never said hello";

    ScriptedDevice phone(*runtime, device("p", "Anna's iPhone"));
    ASSERT_TRUE(activeWithLockOnDisconnect(phone));
    phone.bye("done");
    ASSERT_TRUE(noSessions());
    EXPECT_EQ(world().immediateLocks, 1);
    EXPECT_TRUE(logged("host: locking the computer: lock on disconnect: the device said: done"));
}

// When the server hears of the end, everything the session held on the computer is released, in order.
TEST_F(HostServerTest, TeardownReleasesTheMacsResourcesBeforeTellingTheServer) {
    ScriptedDevice phone(*runtime, device("p", "Anna's iPhone"));
    ASSERT_TRUE(activeWithLockOnDisconnect(phone));
    {
        std::lock_guard lock(world().mutex);
        EXPECT_EQ(world().assertions.size(), 1u);
        EXPECT_EQ(world().screenObservers.size(), 1u);
    }
    struct AtDisconnect {
        std::size_t assertions, screenObservers;
        int locks;
    };
    std::optional<AtDisconnect> seen;
    auto previous = server->onEvent;
    server->onEvent = [&](const HostServer::Event& event) {
        if (std::holds_alternative<HostServer::Disconnected>(event)) {
            std::lock_guard lock(world().mutex);
            seen = AtDisconnect{world().assertions.size(), world().screenObservers.size(), world().immediateLocks};
        }
        previous(event);
    };
    phone.bye("done");
    ASSERT_TRUE(noSessions());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->assertions, 0u);
    EXPECT_EQ(seen->screenObservers, 0u);
    EXPECT_EQ(seen->locks, 1);
    const auto ended = logIndex("host: session with Anna's iPhone ended: the device said: done");
    const auto locked = logIndex("host: locking the computer: lock on disconnect:");
    ASSERT_GE(ended, 0);
    EXPECT_GT(locked, ended);

    // The clipboard relay stopped with the session: a copy now reaches nobody, and nothing fails.
    mac.personCopies("after the end");
    advance(1);
}

TEST_F(HostServerTest, TurningAcceptingOffRefusesAtOnceAndAdvertisesOff) {
    EXPECT_EQ(advertiser->txt("s"), "ok");
    server->accepting = false;
    // The test advertiser shows the new state as soon as this returns, so there is nothing to wait
    // for.
    server->updateAdvertisement();
    EXPECT_EQ(advertiser->txt("s"), "off");
    ScriptedDevice phone(*runtime, device("p", "Anna's iPhone"));
    phone.reconnect(port());
    const auto ending = phone.expectClosed();
    EXPECT_TRUE(ending.error);
    // The connection is refused before any message is sent, so the device gets an error and not a
    // goodbye with a reason.
    EXPECT_TRUE(phone.messages().empty());
    EXPECT_TRUE(server->sessions().empty());
}

TEST_F(HostServerTest, AMissingPermissionAdvertisesPermEvenWhileInUse) {
    ScriptedDevice phone(*runtime, device("p", "Anna's iPhone"));
    ASSERT_TRUE(trustAndReconnect(phone));
    ASSERT_TRUE(sayHello(phone));
    EXPECT_EQ(advertiser->txt("s"), "busy");
    world().trusted = false;
    // Nobody tells the server that the permission has gone; it finds out at its periodic check.
    // "perm" then takes the place of "busy" although the device is still connected.
    advance(30); // the advertisement check
    EXPECT_EQ(advertiser->txt("s"), "perm");
    EXPECT_EQ(advertiser->txt("id"), identity->hostID());
    EXPECT_EQ(advertiser->txt("v"), "2");
    EXPECT_EQ(advertiser->current()->type, "_lynt._tcp");
    EXPECT_EQ(advertiser->current()->name, host::computerName());
    EXPECT_EQ(advertiser->current()->port, port());
}

TEST_F(HostServerTest, ResettingPairingEndsEverySessionAndRefusesTheOldKey) {
    ScriptedDevice active(*runtime, device("a", "Anna's iPad", "ipad"));
    // This device authenticates but does not say hello, so the reset has to reach sessions other
    // than the active one.
    ScriptedDevice waiting(*runtime, device("b", "Ben's iPhone"));
    ASSERT_TRUE(trustAndReconnect(active));
    ASSERT_TRUE(sayHello(active));
    ASSERT_TRUE(trustAndReconnect(waiting));
    // Taken before the reset, to show that the host's own key is replaced as well as the list of
    // trusted devices.
    const auto oldKey = identity->staticKey().publicKey();

    server->resetPairing();
    const std::string text(HostServer::resetReason);
    EXPECT_EQ(active.expectClosed().byeReason, text);
    EXPECT_EQ(waiting.expectClosed().byeReason, text);
    ASSERT_TRUE(noSessions());
    EXPECT_TRUE(logged("host: session with Anna's iPad ended: " + text));
    EXPECT_TRUE(logged("host: session with Ben's iPhone ended: " + text));
    EXPECT_NE(identity->staticKey().publicKey(), oldKey);
    EXPECT_TRUE(server->context().trusted->all().empty());

    // The device's key is no longer in the trusted list, so it is answered like a stranger, even
    // though it was the active device a moment ago.
    active.reconnect(port());
    EXPECT_EQ(active.expectClosed().byeReason,
              "This iPad isn\u2019t paired with " + host::computerName() + " anymore. Pair it again with the code in Ovalis Host.");
}

TEST_F(HostServerTest, TheFirstEndReasonWins) {
    ScriptedDevice phone(*runtime, device("p", "Anna's iPhone"));
    ASSERT_TRUE(trustAndReconnect(phone));
    auto session = sessionOf(phone);
    // Both calls come before the runtime runs again. The first reason is the one the device is
    // told and the one that is logged; the second changes neither.
    session->end("first reason");
    session->end("second reason");
    EXPECT_EQ(phone.expectClosed().byeReason, "first reason");
    ASSERT_TRUE(noSessions());
    EXPECT_TRUE(logged("host: session with Anna's iPhone ended: first reason"));
}

TEST_F(HostServerTest, NothingIsHandledBeforeAuthenticationOrAfterARefusal) {
    // A refused device's later messages reach nobody: it gets no pong.
    ScriptedDevice stranger(*runtime, device("s", "Stranger"));
    stranger.reconnect(port());
    // The handshake succeeds even for an unknown key and the refusal follows it, so the ping and
    // the hello really are sent over an authenticated channel.
    ASSERT_TRUE(stranger.waitAuthenticated());
    stranger.send(Message::Ping{1});
    stranger.sendHello();
    stranger.expectClosed();
    for (const auto& message : stranger.messages()) EXPECT_NE(message.kind(), Message::Kind::pong);
    EXPECT_EQ(server->active(), nullptr);
    EXPECT_THAT(events(), ElementsAre("listening"));
}

TEST_F(HostServerTest, AListenerThatCannotBindFailsAgainEveryThreeSeconds) {
    // Port 0 lets the system choose a free port, which is known only once the listener is ready.
    // The server is then given that same port, so its bind must fail.
    auto holder = platform::TcpListener::make(*runtime, 0, lynt::LyntNetwork::tcpParameters().socketOptions(), "127.0.0.1");
    holder->start(runtime->mainQueue());
    ASSERT_TRUE(runUntil([&] { return holder->state().kind == platform::ListenerState::Kind::ready; }));
    auto o = options();
    o.port = holder->port();
    startServer(o);
    // The list holds the failure alone: starting the server again also starts the events afresh.
    ASSERT_THAT(events(), ElementsAre("failed: Address already in use"));
    EXPECT_FALSE(advertiser->current());
    advance(2.9);
    // The clock is short of the three seconds, so no retry is due. The runtime still gets 100 ms
    // of real time, in which a retry that came too early would show.
    runtime->runUntil([&] { return events().size() > 1; }, 100ms);
    EXPECT_EQ(events().size(), 1u);
    // This makes 3.1 seconds since the first failure, just past the retry.
    advance(0.2);
    ASSERT_TRUE(runUntil([&] { return events().size() == 2; }));
    advance(3);
    ASSERT_TRUE(runUntil([&] { return events().size() == 3; }));
    EXPECT_THAT(events(), testing::Each("failed: Address already in use"));
    EXPECT_TRUE(logged("ERROR host: listener failed: POSIX 98: Address already in use"));

    // Giving up the port lets the next retry succeed, so the server recovers without being started
    // again.
    holder->cancel();
    advance(3);
    ASSERT_TRUE(runUntil([&] { return events().back() == "listening"; }));
    EXPECT_EQ(advertiser->txt("s"), "ok");
}

TEST_F(HostServerTest, ConnectionsNotYetAuthenticatedAreBounded) {
    std::vector<int> fds;
    // Waits until the connection is a session, was refused, or took the place of `displaced`.
    auto open = [&](const char* from, int displaced = -1) {
        const int fd = silentConnection(from, port());
        EXPECT_GE(fd, 0) << from;
        fds.push_back(fd);
        const auto before = server->sessions().size();
        runUntil([&] {
            return server->sessions().size() > before || endedByPeer(fd) || (displaced >= 0 && endedByPeer(displaced));
        });
        return fd;
    };
    for (int i = 0; i < 8; ++i) open("127.0.0.1");
    EXPECT_EQ(server->sessions().size(), 8u);
    const int ninthFromOne = open("127.0.0.1");
    EXPECT_TRUE(runUntil([&] { return endedByPeer(ninthFromOne); }));
    EXPECT_EQ(server->sessions().size(), 8u);

    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        for (int i = 0; i < 8; ++i) open(from);
    EXPECT_EQ(server->sessions().size(), 32u);
    // At the bound for all, a newcomer from elsewhere takes the place of the oldest connection of
    // an address that holds the most.
    const int beyondAll = open("127.0.0.5", fds.front());
    EXPECT_TRUE(runUntil([&] { return endedByPeer(fds.front()) && server->sessions().size() == 32u; }));
    EXPECT_FALSE(endedByPeer(beyondAll));
    EXPECT_FALSE(endedByPeer(fds[1]));
    EXPECT_TRUE(logged("host: too many connections waiting to authenticate; dropping the oldest from 127.0.x.x"));

    // An authenticated device does not count, and is let in while the others wait.
    ScriptedDevice phone(*runtime, device("p", "Anna's iPhone"));
    const int eighthFromOne = open("127.0.0.1", fds[9]); // the oldest from 127.0.0.2
    ASSERT_FALSE(endedByPeer(eighthFromOne));
    ASSERT_FALSE(trustAndReconnect(phone)) << "the bound per address holds for every new connection";
    for (int fd : fds) ::close(fd);
    ASSERT_TRUE(noSessions());
    ASSERT_TRUE(trustAndReconnect(phone));
    const int another = open("127.0.0.1");
    EXPECT_FALSE(endedByPeer(another));
    EXPECT_EQ(server->sessions().size(), 2u);
    ::close(another);
}

// A USB tunnel runs its session on the watcher's queue; its end, and a refusal while not
// accepting, reach the watcher's back-off (10 s after a tunnel that never authenticated).
TEST_F(HostServerTest, AUsbTunnelBecomesASessionAndItsEndReachesTheWatcher) {
    testsupport::FakeUsbmuxd daemon(*runtime, folder / "usbmuxd");
    advance(5); // the watcher's next attempt to listen
    // The fake daemon appears only after the server has started, so the watcher has to try again
    // before it can listen for devices.
    ASSERT_TRUE(runUntil([&] { return daemon.requestsOf("Listen").size() == 1; }));
    daemon.write(daemon.requestsOf("Listen").back().client, testsupport::FakeUsbmuxd::attached(5));
    ASSERT_TRUE(runUntil([&] { return server->sessions().size() == 1; }));
    const auto session = server->sessions().front();
    // The number in the attached message, 5, comes back as the session's route.
    EXPECT_EQ(session->route, HostSession::Route::usb(5));
    EXPECT_EQ(session->channel->queue(), server->usb()->queue());

    // The tunnel closes before anything has authenticated over it, which starts the back-off of 10
    // seconds.
    daemon.close(daemon.requestsOf("Connect").back().client);
    ASSERT_TRUE(noSessions());
    server->accepting = false;
    advance(9.9);
    // The condition is never true, so this simply runs for 30 ms of real time, enough for an early
    // connect to show itself.
    runtime->runUntil([] { return false; }, 30ms);
    EXPECT_EQ(daemon.requestsOf("Connect").size(), 1u);
    // 9.9 and 0.2 make 10.1 seconds, past the back-off, so the second connect is made. Accepting
    // is off by now, and the server closes the tunnel without making a session.
    advance(0.2);
    ASSERT_TRUE(runUntil([&] { return daemon.requestsOf("Connect").size() == 2; }));
    const auto refused = daemon.requestsOf("Connect").back().client;
    EXPECT_TRUE(runUntil([&] { return !daemon.isOpen(refused); }));
    EXPECT_TRUE(server->sessions().empty());
    // Refused as never used (at 10 s, when the attempt was due): the next attempt again waits 10 s.
    advance(9.8);
    runtime->runUntil([] { return false; }, 30ms);
    EXPECT_EQ(daemon.requestsOf("Connect").size(), 2u);
    // The clock stood at 19.9 seconds after the first end and now reaches 20.1. The second wait
    // runs from the attempt due at 10 seconds, so the third connect is due at 20.
    advance(0.2);
    EXPECT_TRUE(runUntil([&] { return daemon.requestsOf("Connect").size() == 3; }));
}

} // namespace
