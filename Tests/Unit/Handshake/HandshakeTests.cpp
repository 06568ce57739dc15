#include "LyntKit/Channel/DeviceHandshake.h"
#include "LyntKit/Channel/HandshakeWire.h"
#include "LyntKit/Channel/HostHandshake.h"
#include "Platform/Foundation/Base64.h"
#include "Tests/Support/Thrown.h"

#include <gtest/gtest.h>

#include <string>

using namespace lynt;
using testsupport::thrown;

namespace {

const HostIntro hostIntro{"host-id", "Mac Studio"};
const DeviceIntro deviceIntro{"device-id", "Ann's iPad", "iPad"};

Bytes text(std::string_view s) {
    const auto view = platform::asBytes(s);
    return Bytes(view.begin(), view.end());
}

// GoogleTest builds a new fixture for each test, so keys are fresh and admissions starts at 0.
// Member order matters: host is built from hostKey, which therefore has to be declared before it.
struct HandshakeTest : ::testing::Test {
    platform::X25519PrivateKey hostKey = platform::X25519PrivateKey::generate();
    platform::X25519PrivateKey deviceKey = platform::X25519PrivateKey::generate();
    std::optional<PairingTicket> window = PairingTicket{"123456", 7};
    int admissions = 0;

    // The callback reads window when it is called, not when the host is built, so a test can close
    // the window later with window.reset(). Counting the calls shows whether the host got as far
    // as asking.
    HostHandshake host{hostKey, hostIntro, [this] {
                           ++admissions;
                           return window;
                       }};

    DeviceHandshake device(DeviceHandshake::Mode mode) { return DeviceHandshake(deviceKey, deviceIntro, std::move(mode)); }

    // Frame 1 of the given mode byte with a hand-made Noise message 1 payload.
    Bytes opening(HandshakeMode mode, BytesView payload) {
        // The last argument selects the pairing form of the Noise handshake. It has to match the
        // mode byte in the head, because the host chooses its own form from that byte.
        NoiseHandshake noise(NoiseHandshake::Role::initiator, deviceKey, HandshakeWire::prologue(),
                             mode == HandshakeMode::pair);
        // The head stays outside the Noise message: two fixed bytes, then the mode. A reader skips
        // these 3 bytes before handing the rest to Noise.
        return HandshakeWire::body({0x4C, 0x02, rawValue(mode)}, noise.writeMessage1(payload));
    }

    // Returns a reference into outcome, so a caller that passes a temporary must copy or use the
    // bytes within the same expression. Any other outcome records a failure and yields empty
    // bytes, which lets the test go on instead of throwing from std::get.
    static const Bytes& replyBytes(const HostHandshake::Outcome& outcome) {
        EXPECT_TRUE(std::holds_alternative<HostHandshake::Reply>(outcome));
        static const Bytes none;
        const auto* reply = std::get_if<HostHandshake::Reply>(&outcome);
        return reply ? reply->bytes : none;
    }

    // Gives nullopt for a Reply or Done, so comparing the result with an expected reason fails
    // plainly when the host accepted something it should refuse.
    static std::optional<Rejection> rejection(const HostHandshake::Outcome& outcome) {
        const auto* reject = std::get_if<HostHandshake::Reject>(&outcome);
        if (!reject) return std::nullopt;
        // The reason in memory and the bytes meant for the device are separate fields, so they are
        // checked against each other on each use of this helper.
        EXPECT_EQ(reject->bytes, HandshakeWire::rejection(reject->rejection));
        return reject->rejection;
    }
};

// The full pairing path with equal codes. Both results must describe the same session, each from
// its own side.
TEST_F(HandshakeTest, PairingWithTheShownCodeAgreesOnKeysAndIdentities) {
    auto pairing = device(DeviceHandshake::Pair{"123456"});
    const auto reply = replyBytes(host.receiveFirst(pairing.start()));
    auto finished = pairing.finish(reply);
    auto outcome = host.receiveFinal(finished.reply);
    ASSERT_TRUE(std::holds_alternative<HostHandshake::Done>(outcome));
    const HandshakeResult& onHost = std::get<HostHandshake::Done>(outcome).result;
    const HandshakeResult& onDevice = finished.result;

    // One ask covers the whole exchange: the final message must not consult the window again.
    EXPECT_EQ(admissions, 1);
    EXPECT_EQ(host.mode(), HandshakeMode::pair);
    EXPECT_EQ(host.ticket(), window);
    EXPECT_EQ(onHost.peer.handshakeHash, onDevice.peer.handshakeHash);
    EXPECT_EQ(onHost.peer.datagramKeys, onDevice.peer.datagramKeys);
    // The directions are crossed: what one side sends with, the other receives with. Equal send
    // keys on both sides would be a mistake.
    EXPECT_EQ(onHost.send, onDevice.receive);
    EXPECT_EQ(onHost.receive, onDevice.send);
    // The datagram keys and the hash are copied from the value under test, so this line proves
    // nothing about them; the comparisons with the host above do. What it adds is the mode, the
    // host's static key, the host's intro and the absence of a device intro.
    EXPECT_EQ(onDevice.peer, (SecurePeer{HandshakeMode::pair, hostKey.publicKey(), onDevice.peer.datagramKeys,
                                         onDevice.peer.handshakeHash, hostIntro, std::nullopt}));
    EXPECT_EQ(onHost.peer.device, deviceIntro);
    EXPECT_EQ(onHost.peer.host, std::nullopt);
    EXPECT_EQ(onHost.peer.staticKey, deviceKey.publicKey());
    EXPECT_EQ(onHost.peer.mode, HandshakeMode::pair);
}

// With 654321 against 123456 the first two messages still go through, and finish() must return
// normally. The device therefore holds a result before the host has confirmed the code, and the
// mismatch shows up in receiveFinal().
TEST_F(HandshakeTest, WrongCodeIsOnlyFoundByTheHostAtTheFinalMessage) {
    auto pairing = device(DeviceHandshake::Pair{"654321"});
    auto finished = pairing.finish(replyBytes(host.receiveFirst(pairing.start())));
    EXPECT_EQ(rejection(host.receiveFinal(finished.reply)), Rejection::wrongCode);
}

TEST_F(HandshakeTest, ReconnectAsksTheDeviceToVerifyTheHost) {
    std::optional<std::pair<HostIntro, platform::X25519PublicKey>> asked;
    bool trusted = true;
    // Captures by reference, so the same callback first accepts and later refuses once trusted is
    // set to false.
    auto verify = [&](const HostIntro& intro, const platform::X25519PublicKey& key) {
        asked = {intro, key};
        return trusted;
    };
    auto reconnect = device(DeviceHandshake::Reconnect{verify});
    const Bytes frame1 = reconnect.start();
    // 3 head bytes plus a 32 byte X25519 key make 35, which leaves no room for a payload: nothing
    // about the device goes out in this frame.
    EXPECT_EQ(frame1.size(), 35u); // opening, then the bare ephemeral key
    EXPECT_EQ(Bytes(frame1.begin(), frame1.begin() + 3), (Bytes{0x4C, 0x02, 0x02}));
    auto finished = reconnect.finish(replyBytes(host.receiveFirst(frame1)));
    // The device must be shown the key the host really proved, together with its intro, or the
    // decision would rest on the name alone.
    EXPECT_EQ(asked, std::make_pair(hostIntro, hostKey.publicKey()));
    auto outcome = host.receiveFinal(finished.reply);
    ASSERT_TRUE(std::holds_alternative<HostHandshake::Done>(outcome));
    EXPECT_EQ(std::get<HostHandshake::Done>(outcome).result.peer.mode, HandshakeMode::reconnect);
    EXPECT_EQ(host.mode(), HandshakeMode::reconnect);
    // Reconnecting does not depend on the pairing window, which is open here: no ticket is taken
    // and the callback is not called.
    EXPECT_EQ(host.ticket(), std::nullopt);
    EXPECT_EQ(admissions, 0);

    // The first host has already finished its handshake, so the refusal needs a new one. It gets
    // no admission callback, as a reconnect does not use it.
    HostHandshake other(hostKey, hostIntro, {});
    trusted = false;
    auto refused = device(DeviceHandshake::Reconnect{verify});
    // Made outside the checked lambda, so that the expected error can come from finish() and not
    // from an earlier step.
    const auto reply = replyBytes(other.receiveFirst(refused.start()));
    EXPECT_EQ(thrown<HandshakeError>([&] { refused.finish(reply); }), HandshakeError::unknownHost());
}

// A closed window ends pairing at frame 1. The host's reject bytes are then fed to the device,
// which must report the same reason as an error.
TEST_F(HandshakeTest, ClosedPairingWindowIsAskedOnceAndRefuses) {
    window.reset();
    auto pairing = device(DeviceHandshake::Pair{"123456"});
    const auto outcome = host.receiveFirst(pairing.start());
    EXPECT_EQ(rejection(outcome), Rejection::pairingClosed);
    EXPECT_EQ(admissions, 1);
    EXPECT_EQ(thrown<HandshakeError>([&] { pairing.finish(std::get<HostHandshake::Reject>(outcome).bytes); }),
              HandshakeError::rejected(Rejection::pairingClosed));
}

// The admissions column shows how far the host went before refusing: 0 means the frame failed
// before the window was asked, 1 means the window was asked and the Noise message or its payload
// failed afterwards.
TEST_F(HandshakeTest, MalformedOpeningsAreRejectedInOrder) {
    const Bytes garbage(40, 0xAB);
    // A head of two bytes leaves 0xAB from the garbage in the place of the mode. The version 3
    // case still expects versionMismatch, so the version has to be judged before the mode.
    auto withHead = [&](std::initializer_list<std::uint8_t> head) { return HandshakeWire::body(head, garbage); };
    // Lengths the host accepts, 16 and 32 bytes. Each length case spoils one of them and keeps the
    // other, so the failure can be tied to that field.
    const Bytes goodSid(16, 1), goodShare(32, 9);
    auto pairStart = [&](const Bytes& sid, const Bytes& share) {
        return opening(HandshakeMode::pair, PairStart{sid, share}.encoded());
    };
    struct Case {
        std::string name;
        Bytes frame;
        Rejection expected;
        int admissions;
    } cases[] = {
        {"three bytes", {0x4C, 0x02, 0x01}, Rejection::malformed, 0},
        {"wrong opening byte", withHead({0x4D, 0x02, 0x02}), Rejection::malformed, 0},
        {"version 3 with garbage", withHead({0x4C, 0x03}), Rejection::versionMismatch, 0},
        {"unknown mode", withHead({0x4C, 0x02, 0x03}), Rejection::malformed, 0},
        {"pair with garbage noise", withHead({0x4C, 0x02, 0x01}), Rejection::malformed, 1},
        {"reconnect with a short key", {0x4C, 0x02, 0x02, 0x01}, Rejection::malformed, 0},
        {"sid of 15 bytes", pairStart(Bytes(15, 1), goodShare), Rejection::malformed, 1},
        {"sid of 17 bytes", pairStart(Bytes(17, 1), goodShare), Rejection::malformed, 1},
        {"share of 31 bytes", pairStart(goodSid, Bytes(31, 9)), Rejection::malformed, 1},
        {"payload not JSON", opening(HandshakeMode::pair, text("{sid")), Rejection::malformed, 1},
        {"share missing", opening(HandshakeMode::pair, text(R"({"sid":"AQEBAQEBAQEBAQEBAQEBAQ=="})")),
         Rejection::malformed, 1},
    };
    for (const auto& c : cases) {
        // Each case needs its own host, since a refused handshake cannot be started again. Its
        // callback shares the fixture's counter, which is why that is set back to 0 before the
        // frame goes in.
        HostHandshake fresh(hostKey, hostIntro, [&] {
            ++admissions;
            return window;
        });
        admissions = 0;
        EXPECT_EQ(rejection(fresh.receiveFirst(c.frame)), c.expected) << c.name;
        EXPECT_EQ(admissions, c.admissions) << c.name;
        // A host that refused frame 1 must also refuse a final message, rather than carry on from
        // a half-built state.
        EXPECT_EQ(rejection(fresh.receiveFinal(Bytes{0x01, 0x00})), Rejection::malformed) << c.name;
    }
}

// Readers of the payloads must go by key name: order is free, unknown keys are passed over, and
// null counts as absent for an optional field.
TEST_F(HandshakeTest, PayloadKeysInAnyOrderWithUnknownKeysAreRead) {
    const Bytes sid(16, 1);
    // The host computes with the share it receives, so this one comes from a real CPace run over
    // the same code, channel and sid that the JSON carries.
    const CPace cpace("123456", HandshakeWire::pairChannel(), sid);
    const std::string json = R"({"extra":[1,2],"share":")" +
                             platform::base64::encode(BytesView(cpace.share().data(), cpace.share().size())) +
                             R"(","sid":")" + platform::base64::encode(sid) + R"(","v":2})";
    EXPECT_FALSE(replyBytes(host.receiveFirst(opening(HandshakeMode::pair, text(json)))).empty());

    const auto intro = platform::json::decode(
        std::string_view(R"({"deviceKind":"iPad","unknown":null,"deviceName":"n","deviceID":"i"})"),
        [](const platform::json::Value& root) { return DeviceIntro::fromJson(root.object()); });
    EXPECT_EQ(intro, (DeviceIntro{"i", "n", "iPad"}));
    const auto hello = HostHello::decode(text(R"({"share":null,"host":{"hostName":"n","x":1,"hostID":"h"}})"));
    EXPECT_EQ(hello.host, (HostIntro{"h", "n"}));
    EXPECT_EQ(hello.share, std::nullopt);
    // Compared byte for byte: an absent share is left out on writing, not written as null,
    // although null is accepted on reading.
    EXPECT_EQ((HostHello{hostIntro, std::nullopt}.encoded()),
              text(R"({"host":{"hostID":"host-id","hostName":"Mac Studio"}})"));
}

TEST_F(HandshakeTest, DeviceRefusesBadReplies) {
    // A responder that answers a pairing device without a share (absent or null).
    auto replyWithHello = [&](const std::string& helloJson) {
        auto pairing = std::make_unique<DeviceHandshake>(deviceKey, deviceIntro, DeviceHandshake::Pair{"123456"});
        const Bytes frame1 = pairing->start();
        // A genuine responder, so the device can decrypt message 2 and the JSON inside is what
        // makes it fail.
        NoiseHandshake responder(NoiseHandshake::Role::responder, hostKey, HandshakeWire::prologue(), true);
        // Skips the 3 byte head, which is not part of the Noise message.
        responder.readMessage1(BytesView(frame1).subspan(3));
        const Bytes reply = HandshakeWire::body({0x01}, responder.writeMessage2(text(helloJson)));
        return thrown<HandshakeError>([&] { pairing->finish(reply); });
    };
    EXPECT_EQ(replyWithHello(R"({"host":{"hostID":"h","hostName":"n"}})"), HandshakeError::malformed());
    EXPECT_EQ(replyWithHello(R"({"host":{"hostID":"h","hostName":"n"},"share":null})"), HandshakeError::malformed());
    // Two things are wrong here: hostName is missing, and AAAA decodes to 3 bytes where a share
    // has 32.
    EXPECT_EQ(replyWithHello(R"({"host":{"hostID":"h"},"share":"AAAA"})"), HandshakeError::malformed());

    // Replies that fail before any decryption: empty, an unknown first byte, a first byte of 0x01
    // with too little behind it, and two rejections. Reason 0x09 is unknown and must read as
    // malformed.
    struct Case {
        Bytes reply;
        HandshakeError expected;
    } cases[] = {
        {{}, HandshakeError::malformed()},
        {{0x03, 0x01}, HandshakeError::malformed()},
        {{0x01, 0x01, 0x02}, HandshakeError::malformed()},
        {{0x02, 0x01}, HandshakeError::rejected(Rejection::versionMismatch)},
        {{0x02, 0x09}, HandshakeError::rejected(Rejection::malformed)},
    };
    for (const auto& c : cases) {
        auto pairing = device(DeviceHandshake::Pair{"123456"});
        // finish() continues the state that start() sets up, so start() has to run even though its
        // frame is dropped.
        pairing.start();
        EXPECT_EQ(thrown<HandshakeError>([&] { pairing.finish(c.reply); }), c.expected);
    }
}

TEST(HandshakeRejection, ReadsTheReasonByte) {
    EXPECT_EQ(DeviceHandshake::rejection(Bytes{0x02, 0x03}), Rejection::wrongCode);
    EXPECT_EQ(DeviceHandshake::rejection(Bytes{0x02, 0x01}), Rejection::versionMismatch);
    // Reasons outside the known range, and a body with no reason byte at all, fall back to
    // malformed instead of being read past the end or cast to an unknown value.
    for (const Bytes& body : {Bytes{0x02, 0x00}, Bytes{0x02, 0x05}, Bytes{0x02}}) {
        EXPECT_EQ(DeviceHandshake::rejection(body), Rejection::malformed);
    }
    EXPECT_STREQ(HandshakeError::rejected(Rejection::wrongCode).what(), "rejected(wrongCode)");
}

} // namespace
