#include "LyntKit/Channel/HandshakeWire.h"
#include "LyntKit/Channel/SecureChannel.h"
#include "LyntKit/Wire/Wire.h"
#include "Platform/Network/MemoryConnection.h"
#include "Tests/Support/ChannelHarness.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace lynt;
using platform::Bytes;
using testsupport::ChannelEvents;
using Lines = std::vector<std::string>;

namespace {

// Big-endian, as rawFrame reads it back: 16385 becomes 00 00 40 01.
Bytes lengthPrefix(std::uint32_t length) {
    return Bytes{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
}

// The recorder writes a received message as its kind number, so the expected lines are built from
// the enum and not from literals.
const std::string ping = "message " + std::to_string(int(Message::Kind::ping));
const std::string pong = "message " + std::to_string(int(Message::Kind::pong));

// Member order matters at teardown: the channels are destroyed first, then the event recorders,
// the connections, the queues, and the runtime last.
struct SecureChannelTest : ::testing::Test {
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<platform::Queue> hostQueue = runtime->makeQueue("host");
    std::shared_ptr<platform::Queue> deviceQueue = runtime->makeQueue("device");
    testsupport::ChannelIdentities ids;
    std::shared_ptr<platform::Connection> deviceEnd, hostEnd;
    ChannelEvents hostEvents, deviceEvents;
    std::shared_ptr<SecureChannel> host, device;

    SecureChannelTest() { std::tie(deviceEnd, hostEnd) = platform::makeConnectionPair(); }

    // Only creates the channel; the test decides when to start it. With pairingOpen false, the
    // host turns a pairing device away with pairingClosed.
    void makeHost(bool pairingOpen = true) {
        host = SecureChannel::make(hostEnd, ids.host(pairingOpen), *runtime, hostQueue, "");
        host->setOnEvent(hostEvents.recorder());
    }
    void makeDevice(std::shared_ptr<DeviceHandshake> role) {
        device = SecureChannel::make(deviceEnd, std::move(role), *runtime, deviceQueue, "");
        device->setOnEvent(deviceEvents.recorder());
    }
    // Returns once no work is left at the current virtual time, so the handshake has gone as far
    // as it can without a further send.
    void startBoth() {
        host->start();
        device->start();
        runtime->runUntilIdle();
    }

    // The device side driven by hand: raw frames.
    void rawStart() { deviceEnd->start(deviceQueue); }
    // Sends the bytes exactly as given. Callers add the length prefix themselves, which lets a
    // test send a wrong or truncated one.
    void rawSend(const Bytes& bytes) { deviceEnd->send(bytes); }
    // Reads one frame in two steps, four prefix bytes and then the body they announce: 00 00 01 02
    // asks for 258 bytes. Running the runtime here turns the callbacks into a plain return value,
    // which stays empty if no whole prefix and body arrived.
    std::optional<Bytes> rawFrame(platform::Connection& from) {
        std::optional<Bytes> frame;
        from.receive(4, [&](std::optional<Bytes> prefix, bool, std::optional<platform::NetworkError>) {
            if (!prefix || prefix->size() != 4) return;
            const std::uint32_t length = std::uint32_t((*prefix)[0]) << 24 | std::uint32_t((*prefix)[1]) << 16 |
                                         std::uint32_t((*prefix)[2]) << 8 | (*prefix)[3];
            from.receive(length, [&](std::optional<Bytes> body, bool, std::optional<platform::NetworkError>) {
                frame = body;
            });
        });
        runtime->runUntilIdle();
        return frame;
    }
    // A reconnect handshake done by hand; returns the device's transport ciphers.
    HandshakeResult rawReconnect() {
        // The host channel must already be started on the other end; without its answer rawFrame
        // returns nothing and value() throws.
        rawStart();
        auto handshake = ids.reconnectingDevice();
        // Three frames in strict order: the device opens, the host answers, and the device's final
        // reply is built from that answer.
        rawSend(Wire::frame(handshake->start()));
        auto finished = handshake->finish(rawFrame(*deviceEnd).value());
        rawSend(Wire::frame(finished.reply));
        // Lets the host process the last frame before the caller uses the ciphers, so its
        // authenticated event is already recorded.
        runtime->runUntilIdle();
        return finished.result;
    }
};

TEST_F(SecureChannelTest, PairingDeviceIsAuthenticatedByTheHostsFirstFrame) {
    makeHost();
    makeDevice(ids.pairingDevice("123456"));
    startBoth();
    EXPECT_EQ(hostEvents.lines(), Lines{"authenticated pairing"});
    EXPECT_EQ(deviceEvents.lines(), Lines{}); // the code is proven only by the host's first frame

    bool sent = false;
    // The completion also records whether it ran on the host's own queue, so a call from elsewhere
    // fails the check below.
    host->send(Message::Ping{7}, [&] { sent = hostQueue->isCurrent(); });
    runtime->runUntilIdle();
    EXPECT_TRUE(sent);
    // Authentication must be reported before the message whose decryption proved it.
    EXPECT_EQ(deviceEvents.lines(), (Lines{"authenticated pairing", ping}));
    EXPECT_EQ(deviceEvents.messages().at(0).payload, Message(Message::Ping{7}).payload);
    EXPECT_EQ(deviceEvents.peer()->host, ids.hostIntro);
    EXPECT_EQ(hostEvents.peer()->device, ids.deviceIntro);
    // Both sides must have hashed the same handshake transcript.
    EXPECT_EQ(hostEvents.peer()->handshakeHash, deviceEvents.peer()->handshakeHash);

    device->send(Message::Pong{7});
    runtime->runUntilIdle();
    EXPECT_EQ(hostEvents.lines(), (Lines{"authenticated pairing", pong}));
    // Once everything is delivered, no bytes may remain counted as waiting.
    EXPECT_EQ(host->pendingSendBytes(), 0u);
}

// The host must get its rejection frame out before it cancels the connection; cancelling first
// would leave the device with a plain close and no reason.
TEST_F(SecureChannelTest, WrongCodeRejectionReachesTheDeviceBeforeTheClose) {
    makeHost();
    makeDevice(ids.pairingDevice("000000"));
    startBoth();
    EXPECT_EQ(hostEvents.lines(), Lines{"closed: rejected(wrongCode)"});
    EXPECT_EQ(deviceEvents.lines(), Lines{"closed: rejected(wrongCode)"});
    EXPECT_EQ(hostEnd->state().kind, platform::ConnectionState::Kind::cancelled);
}

// Here the code is the one accepted elsewhere, so the closed pairing alone causes the refusal.
TEST_F(SecureChannelTest, HostRejectionsEndTheDeviceWithTheReason) {
    makeHost(false);
    makeDevice(ids.pairingDevice("123456"));
    startBoth();
    EXPECT_EQ(hostEvents.lines(), Lines{"closed: rejected(pairingClosed)"});
    EXPECT_EQ(deviceEvents.lines(), Lines{"closed: rejected(pairingClosed)"});
}

// After the host's reply a pairing device still waits for proof of the code, and in that state it
// must accept a plaintext rejection where a transport frame would otherwise come.
TEST_F(SecureChannelTest, LateRejectionWhileThePairingPeerIsPending) {
    // 0x03 must surface as wrongCode and 0x09 as malformed.
    for (std::uint8_t reason : {std::uint8_t(0x03), std::uint8_t(0x09)}) {
        auto [deviceSide, hostSide] = platform::makeConnectionPair();
        ChannelEvents events;
        auto channel = SecureChannel::make(deviceSide, ids.pairingDevice("123456"), *runtime, deviceQueue, "");
        channel->setOnEvent(events.recorder());
        channel->start();
        hostSide->start(hostQueue);
        // A host answering by hand: its real reply, then a bare rejection instead of a transport frame.
        auto handshake = ids.host();
        // The opening has to be read first, because the host role computes its reply from it.
        const auto opening = rawFrame(*hostSide);
        ASSERT_TRUE(opening);
        hostSide->send(Wire::frame(std::get<HostHandshake::Reply>(handshake->receiveFirst(*opening)).bytes));
        runtime->runUntilIdle();
        // Unencrypted frame body: the byte 0x02, then the reason.
        hostSide->send(Wire::frame(Bytes{0x02, reason}));
        runtime->runUntilIdle();
        EXPECT_EQ(events.lines(), Lines{reason == 3 ? "closed: rejected(wrongCode)" : "closed: rejected(malformed)"});
    }
}

// Unlike pairing, a reconnecting device reports authentication without waiting for a first frame
// from the host.
TEST_F(SecureChannelTest, ReconnectAuthenticatesAtOnceAndEndsCleanly) {
    makeHost();
    makeDevice(ids.reconnectingDevice());
    startBoth();
    EXPECT_EQ(hostEvents.lines(), Lines{"authenticated reconnect"});
    EXPECT_EQ(deviceEvents.lines(), Lines{"authenticated reconnect"});
    device->close(Message::Bye{"done"});
    runtime->runUntilIdle();
    EXPECT_EQ(deviceEvents.lines(), (Lines{"authenticated reconnect", "closed"}));
    // The farewell arrives as an ordinary message before the close, which shows that close lets it
    // go out first.
    EXPECT_EQ(hostEvents.lines(), (Lines{"authenticated reconnect", "message " + std::to_string(int(Message::Kind::bye)), "closed"}));
}

// Covers the largest first frame, sizes just outside the range, and streams that end early. Each
// case gets its own connection pair, since every one of them ends the channel.
TEST_F(SecureChannelTest, HandshakeFrameLimits) {
    // The closed text is matched as a prefix of the recorded line.
    struct Case {
        Bytes bytes;
        std::string closed;
    } cases[] = {
        {[] { Bytes b = lengthPrefix(16384); b.resize(4 + 16384, 0x4C); return b; }(), "closed: rejected(versionMismatch)"},
        {lengthPrefix(16385), "closed: too large"},
        {lengthPrefix(0), "closed: too large"},
        {Bytes{0x00, 0x00}, "closed"}, // the stream ends inside a length prefix
        {Bytes{}, "closed"},           // the stream ends before any frame
        {[] { Bytes b = lengthPrefix(10); b.resize(9); return b; }(), "closed"},
    };
    for (const auto& c : cases) {
        auto [deviceSide, hostSide] = platform::makeConnectionPair();
        ChannelEvents events;
        auto channel = SecureChannel::make(hostSide, ids.host(), *runtime, hostQueue, "");
        channel->setOnEvent(events.recorder());
        channel->start();
        deviceSide->start(deviceQueue);
        // The empty case sends nothing at all, so only the cancel below ends the stream.
        if (!c.bytes.empty()) deviceSide->send(c.bytes);
        runtime->runUntilIdle();
        // Truncated input leaves the channel waiting for more bytes. Cancelling the device end
        // finishes the stream; the cases already refused skip this.
        if (!events.closed()) deviceSide->cancel();
        runtime->runUntilIdle();
        // One line means that a failed handshake reports its close once and reports nothing else.
        ASSERT_EQ(events.lines().size(), 1u);
        // Only as many characters as the expected text are compared, so "closed" accepts a detail
        // after it; the whole line is printed on failure.
        EXPECT_EQ(events.lines()[0].substr(0, c.closed.size()), c.closed) << events.lines()[0];
    }
}

// Once the handshake is over the limit is Wire::maxFrameBytes, far from the handshake's own check.
// The first channel is spent by the decryption failure, so the oversized frame needs a second one.
TEST_F(SecureChannelTest, TransportFrameLimitAndUndecodableMessages) {
    makeHost();
    host->start();
    auto ciphers = rawReconnect();
    ASSERT_EQ(hostEvents.lines(), Lines{"authenticated reconnect"});

    // An unknown message kind decrypts but does not decode: dropped, and the next frame is read.
    rawSend(Wire::frame(ciphers.send.encrypt({}, Bytes{0xEE, 1, 2})));
    // This frame uses the cipher's next nonce. It decrypts only if the dropped message advanced
    // the receiving counter as well.
    rawSend(Wire::frame(ciphers.send.encrypt({}, Message(Message::Ping{1}).encoded())));
    runtime->runUntilIdle();
    EXPECT_EQ(hostEvents.lines(), (Lines{"authenticated reconnect", ping}));

    // A body of exactly the limit is read (and fails to decrypt); one more byte is refused unread.
    Bytes largest = lengthPrefix(Wire::maxFrameBytes);
    // The filler is no valid ciphertext, so decryptFailed proves that the whole body was accepted
    // and handed to the cipher.
    largest.resize(4 + Wire::maxFrameBytes, 0x55);
    rawSend(largest);
    runtime->runUntilIdle();
    EXPECT_EQ(hostEvents.lines().back(), "closed: decryptFailed");

    ChannelEvents tooLarge;
    auto [deviceSide, hostSide] = platform::makeConnectionPair();
    // The raw helpers work on deviceEnd, so pointing it at the new pair lets rawReconnect drive
    // the second channel.
    deviceEnd = deviceSide;
    auto second = SecureChannel::make(hostSide, ids.host(), *runtime, hostQueue, "");
    second->setOnEvent(tooLarge.recorder());
    second->start();
    rawReconnect();
    // Only the prefix is sent: the refusal must come from the announced length, without waiting
    // for a body.
    rawSend(lengthPrefix(Wire::maxFrameBytes + 1));
    runtime->runUntilIdle();
    EXPECT_EQ(tooLarge.lines(), (Lines{"authenticated reconnect", "closed: too large"}));
}

TEST_F(SecureChannelTest, SendsOutsideTheChannelsLifeAreDropped) {
    makeHost();
    makeDevice(ids.reconnectingDevice());
    int completions = 0;
    host->send(Message::Ping{1}, [&] { ++completions; }); // before authentication
    startBoth();
    host->close();
    runtime->runUntilIdle();
    host->send(Message::Ping{2}, [&] { ++completions; }); // after the end
    runtime->runUntilIdle();
    // A dropped send does not run its completion, so callers cannot count on one for messages
    // outside the authenticated phase.
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(deviceEvents.lines(), (Lines{"authenticated reconnect", "closed"}));

    // close(after:) on a finished channel still cancels a second later, with no second event.
    host->close(Message::Bye{"late"});
    // Two seconds carry the clock past the one-second fallback, which would expose a duplicate
    // event.
    runtime->advance(2s);
    EXPECT_EQ(hostEvents.lines(), (Lines{"authenticated reconnect", "closed"}));
}

TEST_F(SecureChannelTest, CloseAfterFallsBackToCancelAfterOneSecond) {
    makeHost();
    // Both ends are started, but the device never sends its opening, so the host stays in the
    // handshake without a transport cipher.
    host->start();
    rawStart();
    runtime->runUntilIdle();
    host->close(Message::Bye{"bye"}); // no cipher yet: dropped, so only the fallback cancels
    // 999 ms and then 1 ms pin the fallback to exactly one second: nothing may close earlier.
    runtime->advance(999ms);
    EXPECT_FALSE(hostEvents.closed());
    runtime->advance(1ms);
    EXPECT_EQ(hostEvents.lines(), Lines{"closed"});
}

TEST_F(SecureChannelTest, HandshakeTimesOutAfterTwelveSecondsOnce) {
    makeHost();
    host->start();
    rawStart();
    // The channel's log goes to stdout; capturing it reveals a second close even if the event
    // handler were called only once.
    testing::internal::CaptureStdout();
    // One millisecond short of twelve seconds, so the next step lands exactly on the limit.
    runtime->advance(11999ms);
    EXPECT_FALSE(hostEvents.closed());
    runtime->advance(1ms);
    hostEnd->cancel(); // racing the time-out: the cancelled state finishes nothing more
    runtime->advance(2s);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(hostEvents.lines(), Lines{"closed: handshakeTimedOut"});
    std::size_t closedLines = 0;
    // Counts the matches; the increment moves past the start of the last one, or find would return
    // it again forever.
    for (std::size_t at = 0; (at = printed.find("channel: closed", at)) != std::string::npos; ++at) ++closedLines;
    EXPECT_EQ(closedLines, 1u);
}

// The device's time-out keeps running while it waits for the host's first frame. The ping arrives
// at 10 s, inside the twelve-second limit, and the second advance reaches 20 s, where a timer left
// armed would have closed the channel.
TEST_F(SecureChannelTest, DelayedPairingAuthenticationCancelsTheTimeOut) {
    makeHost();
    makeDevice(ids.pairingDevice("123456"));
    startBoth();
    runtime->advance(10s);
    host->send(Message::Ping{1});
    runtime->advance(10s);
    EXPECT_EQ(deviceEvents.lines(), (Lines{"authenticated pairing", ping}));
}

TEST_F(SecureChannelTest, AlreadyReadyConnectionIsNotStartedAgain) {
    int readyReports = 0;
    // The comparison adds 1 for a ready state and 0 for others.
    hostEnd->setStateHandler([&](const platform::ConnectionState& s) {
        readyReports += s.kind == platform::ConnectionState::Kind::ready;
    });
    hostEnd->start(hostQueue);
    runtime->runUntilIdle();
    // The connection has to be ready before the channel is made; otherwise the handshake below
    // would only repeat the ordinary start.
    ASSERT_EQ(readyReports, 1);
    makeHost();
    makeDevice(ids.reconnectingDevice());
    startBoth();
    EXPECT_EQ(hostEvents.lines(), Lines{"authenticated reconnect"});
    EXPECT_EQ(deviceEvents.lines(), Lines{"authenticated reconnect"});
}

} // namespace
