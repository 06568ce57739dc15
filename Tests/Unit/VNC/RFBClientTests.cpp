#include "LyntKit/VNC/RFBCancelled.h"
#include "LyntKit/VNC/RFBClient.h"
#include "LyntKit/VNC/RFBError.h"
#include "Tests/Support/Hex.h"
#include "Tests/Unit/VNC/RFBTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using lynt::RFBClient;
using lynt::RFBError;
using platform::Bytes;
using rfbtest::bytes;
using rfbtest::concat;
using rfbtest::pattern;
using rfbtest::text;
using rfbtest::u16;
using rfbtest::u32;
using testsupport::fromHex;
using testsupport::toHex;
namespace RFBAuth = lynt::RFBAuth;


// Builds the server's closing message: two bytes each for width and height, 16 for the pixel
// format, four for the name's length in bytes, then the name. That makes 24 bytes plus the name.
Bytes serverInit(int width, int height, std::string_view name = "Mac") {
    return concat({u16(width), u16(height), fromHex("2018000100ff00ff00ff100800000000"), u32(std::uint32_t(name.size())),
                   text(name)});
}


// RFC 2409's 1024-bit prime; enough for the exchange's wiring (the pinned group is 4096 bits).
const Bytes prime1024 = fromHex(
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e3404dd"
    "ef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
    "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece65381ffffffffffffffff");

class RFBClientTest : public ::testing::Test {
protected:
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<rfbtest::ScriptedTransport> transport = std::make_shared<rfbtest::ScriptedTransport>();
    // Goes into each pattern, so two draws never give the same bytes, and also lets a test prove
    // that nothing was drawn. New clients carry on with the same count.
    int randomDraws = 0;
    // Generator 2, a key length of 128 bytes and the prime's fingerprint, in place of the real
    // 4096-bit group.
    std::vector<RFBAuth::ARDGroup> groups{{2, 128, RFBAuth::primeFingerprint(prime1024)}};
    // Must stay last: makeClient() reads the runtime, the transport and the groups, which have to
    // be initialized before it.
    std::unique_ptr<RFBClient> client = makeClient();

    std::unique_ptr<RFBClient> makeClient() {
        auto random = [this](std::size_t count) { return pattern(count, 13, ++randomDraws); };
        return std::make_unique<RFBClient>(transport, random, groups, runtime->clock());
    }

    lynt::RFBServerInfo handshake(lynt::RFBCredentials credentials, bool allowNoAuth = false) {
        return rfbtest::run(*runtime, client->handshake(std::move(credentials), allowNoAuth));
    }
    // Returns the RFBError that the handshake ended with, so callers can compare it directly.
    std::optional<RFBError> failure(lynt::RFBCredentials credentials, bool allowNoAuth = false) {
        return rfbtest::thrownBy<RFBError>(*runtime, client->handshake(std::move(credentials), allowNoAuth));
    }
};

TEST_F(RFBClientTest, PasswordLoginIsByteExact) {
    transport->add("RFB 003.889\n");
    // A count of two, then types 30 and 2. With a password and no user name the client must take
    // 2, though 30 is offered first.
    transport->add(bytes({2, 30, 2}));
    transport->add(pattern(16, 1, 0));
    transport->add(concat({u32(0), serverInit(1920, 1080, "Studio")}));
    const auto info = handshake({"", "password"});
    // In order: the version, type 2, the DES response to the challenge and the byte 01 that opens
    // the session as shared.
    EXPECT_EQ(toHex(transport->sentBytes()), toHex(text("RFB 003.008\n")) + "02" + "b866924125c8eebb9debc1db61c538e2" + "01");
    EXPECT_EQ(transport->sent.size(), 4u);
    EXPECT_EQ(info, (lynt::RFBServerInfo{"RFB 003.889", {30, 2}, 2, 1920, 1080, "Studio", lynt::RFBPixelFormat::bgrx()}));
    EXPECT_EQ(client->chosenSecurityType(), 2);
    ASSERT_TRUE(client->framebuffer());
    EXPECT_EQ(client->framebuffer()->width(), 1920);
    // Greeting, type list, challenge, result, the fixed part of the server's closing message and
    // the six letters of "Studio": 65 bytes in all.
    EXPECT_EQ(client->bytesReceived(), 12u + 3u + 16u + 4u + 24u + 6u);
}

TEST_F(RFBClientTest, GreetingsAreCheckedBeforeAnythingIsSent) {
    struct Case {
        const char* greeting;
        std::optional<RFBError> error;
    };
    // Minor versions 008 and 889 pass, and a plus sign before the number is tolerated. In the
    // reported text line breaks and non-ASCII bytes are left out, so "RFB 0\n3.008\n" is shown as
    // "RFB 03.008".
    const Case cases[] = {
        {"RFB 003.008\n", std::nullopt},
        {"RFB 003.889\n", std::nullopt},
        {"RFB 003.007\n", RFBError::unsupportedVersion("RFB 003.007")},
        {"RFB 004.001\n", RFBError::unsupportedVersion("RFB 004.001")},
        {"RFB +03.008\n", std::nullopt},
        {"HTTP/1.1 200", RFBError::badVersion("HTTP/1.1 200")},
        {"RFB 0\n3.008\n", RFBError::badVersion("RFB 03.008")},
        {"RFB 0x3.008\n", RFBError::badVersion("RFB 0x3.008")},
        {"RFB \xC3\xA9\x33.008\n", RFBError::badVersion("RFB 3.008")},
    };
    for (const auto& c : cases) {
        // The transport is replaced first, because makeClient() hands the current one to the new
        // client.
        transport = std::make_shared<rfbtest::ScriptedTransport>();
        client = makeClient();
        // The length is given because a greeting is exactly 12 bytes, with or without a newline at
        // its end.
        transport->add(std::string_view(c.greeting, 12));
        // The rest of a good login is queued in every case, so a refusal comes from the greeting
        // and not from missing data.
        transport->add(concat({bytes({1, 1}), u32(0), serverInit(8, 8)}));
        if (c.error) {
            EXPECT_EQ(failure({}, true), *c.error) << c.greeting;
            EXPECT_TRUE(transport->sent.empty());
        } else {
            handshake({}, true);
            // The client answers with 003.008 even when the server announced 003.889.
            EXPECT_EQ(transport->sentBytes(), concat({text("RFB 003.008\n"), bytes({1, 1})})) << c.greeting;
        }
    }
    // The log text gives the length of the greeting and leaves out what the server sent.
    EXPECT_EQ(RFBError::badVersion("HTTP/1.1 200").logDescription(), "not an RFB server (12-byte greeting)");
}

TEST_F(RFBClientTest, SecurityTypeFollowsTheCredentialsWithoutFallback) {
    struct Case {
        Bytes offered;
        lynt::RFBCredentials credentials;
        bool allowNoAuth;
    };
    // In turn: a lone password needs type 2, a user name needs type 30, type 1 is offered but not
    // allowed, and type 1 is allowed but not offered. No case may fall back to another type.
    const Case refused[] = {
        {{30}, {"", "pw"}, true},
        {{2}, {"user", "pw"}, true},
        {{1, 2}, {"", ""}, false},
        {{2, 30}, {"", ""}, true},
    };
    for (const auto& c : refused) {
        transport = std::make_shared<rfbtest::ScriptedTransport>();
        client = makeClient();
        transport->add("RFB 003.008\n");
        transport->add(concat({Bytes{std::uint8_t(c.offered.size())}, c.offered}));
        EXPECT_EQ(failure(c.credentials, c.allowNoAuth), RFBError::noSupportedSecurityType(c.offered));
        EXPECT_EQ(client->offeredSecurityTypes(), c.offered);
        EXPECT_FALSE(client->chosenSecurityType());
        // Just the version went out; no type was picked.
        EXPECT_EQ(transport->sent.size(), 1u);
    }
}

TEST_F(RFBClientTest, NoneLoginSkipsTheGates) {
    // A public address over an indirect connection would stop a password login. Type 1 sends no
    // credentials, so it goes through, and the transport isn't even asked whether it is direct.
    transport->host = "8.8.8.8";
    transport->direct = false;
    transport->add(concat({text("RFB 003.008\n"), bytes({2, 1, 2}), u32(0), serverInit(8, 8)}));
    EXPECT_EQ(handshake({}, true).securityType, 1);
    EXPECT_EQ(transport->directChecks, 0);
}

TEST_F(RFBClientTest, GatesStopTheLoginBeforeTheTypeByte) {
    struct Case {
        std::optional<std::string> host;
        bool direct;
        RFBError error;
    };
    // The first three hosts are not local addresses: a public one, a name, which isn't looked up,
    // and none at all. The last is local, but the connection is not direct.
    const Case cases[] = {
        {"8.8.8.8", true, RFBError::untrustedNetwork()},
        {"mac.local", true, RFBError::untrustedNetwork()},
        {std::nullopt, true, RFBError::untrustedNetwork()},
        {"192.168.1.20", false, RFBError::notDirect()},
    };
    for (const auto& c : cases) {
        for (const bool ard : {false, true}) {
            transport = std::make_shared<rfbtest::ScriptedTransport>();
            client = makeClient();
            transport->host = c.host;
            transport->direct = c.direct;
            // The challenge is queued as well, so a password login that slipped past the checks
            // would go on and show up in the sent bytes.
            transport->add(concat({text("RFB 003.008\n"), bytes({2, 2, 30}), pattern(16, 1, 0)}));
            EXPECT_EQ(failure({ard ? "user" : "", "pw"}), c.error);
            // The choice is recorded before the checks run, so it can be read after a refusal even
            // though the type byte was never sent.
            EXPECT_EQ(client->chosenSecurityType(), ard ? 30 : 2);
            EXPECT_EQ(transport->sentBytes(), text("RFB 003.008\n"));
        }
    }
}

TEST_F(RFBClientTest, AppleLoginSendsCiphertextThenPublicKeyInOneBlock) {
    const auto serverKey = pattern(128, 7, 3);
    // After the type list come the generator in two bytes, the key length, the prime and the
    // server's public key, the last two 128 bytes long.
    transport->add(concat({text("RFB 003.008\n"), bytes({2, 2, 30}), u16(2), u16(128), prime1024, serverKey}));
    transport->add(concat({u32(0), serverInit(640, 480)}));
    EXPECT_EQ(handshake({"alice", "s3cret"}).securityType, 30);
    // The private key is the first draw, the filler the second.
    const auto expected = RFBAuth::ardResponse({Bytes{0, 2}, prime1024, serverKey}, text("alice"), text("s3cret"),
                                               pattern(64, 13, 1), pattern(128, 13, 2));
    // The version, the type byte, the login block and the byte that opens the session.
    ASSERT_EQ(transport->sent.size(), 4u);
    EXPECT_EQ(transport->sent[1], Bytes{30});
    // Ciphertext and public key must leave in a single send, 256 bytes together.
    EXPECT_EQ(transport->sent[2], concat({expected.ciphertext, expected.publicKey}));
    EXPECT_EQ(client->ardGroup(), (lynt::RFBDHGroup{1024, RFBAuth::primeFingerprint(prime1024)}));
}

TEST_F(RFBClientTest, AppleLoginRefusesOddKeyLengthsAndUnpinnedGroups) {
    // One byte below 128 and one above 512. Nothing is queued after the length, so the refusal has
    // to come before the client reads a prime.
    for (const int length : {127, 513}) {
        transport = std::make_shared<rfbtest::ScriptedTransport>();
        client = makeClient();
        transport->add(concat({text("RFB 003.008\n"), bytes({1, 30}), u16(2), u16(length)}));
        EXPECT_EQ(failure({"user", "pw"}), RFBError::badAuthParameters("key length " + std::to_string(length)));
    }
    transport = std::make_shared<rfbtest::ScriptedTransport>();
    // Prime and length match and only the generator differs, 5 against the server's 2. That must
    // be enough to refuse the group.
    groups = {{5, 128, RFBAuth::primeFingerprint(prime1024)}};
    client = makeClient();
    transport->add(concat({text("RFB 003.008\n"), bytes({1, 30}), u16(2), u16(128), prime1024, pattern(128, 7, 3)}));
    EXPECT_EQ(failure({"user", "pw"}), RFBError::badAuthParameters("unpinned group"));
    // The group is recorded although it was refused, so it can still be reported.
    EXPECT_EQ(client->ardGroup(), (lynt::RFBDHGroup{1024, RFBAuth::primeFingerprint(prime1024)}));
    // The refusal comes before a private key is drawn.
    EXPECT_EQ(randomDraws, 0);
    EXPECT_EQ(transport->sent.size(), 2u); // version and type byte, no credentials
}

TEST_F(RFBClientTest, FailedSecurityResultIsAlwaysAuthenticationFailed) {
    struct Case {
        Bytes afterResult;
        std::string reason;
    };
    // Whatever follows the failed result, the error stays the same. A reason that is readable is
    // used; one that is too long, empty, missing or cut off in its length is replaced by the
    // result code, 1.
    const Case cases[] = {
        {concat({u32(3), text("bad")}), "bad"},
        {concat({u32(70'000), Bytes(70'000, 'x')}), "result 1"},
        {u32(0), "result 1"},
        {{}, "result 1"},
        {bytes({0, 0}), "result 1"},
    };
    for (const auto& c : cases) {
        transport = std::make_shared<rfbtest::ScriptedTransport>();
        client = makeClient();
        transport->add(concat({text("RFB 003.008\n"), bytes({1, 2}), pattern(16, 1, 0), u32(1), c.afterResult}));
        EXPECT_EQ(failure({"", "wrong"}), RFBError::authenticationFailed(c.reason));
    }
}

// Hands out its chunks as ScriptedTransport does and calls beforeReceive first.
class HookedTransport : public rfbtest::ScriptedTransport {
public:
    std::function<void()> beforeReceive;
    asio::awaitable<std::optional<Bytes>> receive() override {
        if (beforeReceive) beforeReceive();
        return ScriptedTransport::receive();
    }
};

TEST_F(RFBClientTest, ACancelWhileTheRefusalsReasonArrivesEndsTheLoginAsCancelled) {
    auto slow = std::make_shared<HookedTransport>();
    transport = slow;
    client = makeClient();
    slow->add(concat({text("RFB 003.008\n"), bytes({1, 2}), pattern(16, 1, 0), u32(1), u32(6), text("locked")}));
    slow->splitIntoBytes();
    slow->receiveDelay = std::chrono::milliseconds(50);
    slow->beforeReceive = [&] {
        if (slow->incoming.size() == 3) client->cancel(); // half the reason read
    };
    EXPECT_TRUE(rfbtest::thrownBy<lynt::RFBCancelled>(*runtime, client->handshake({"", "wrong"}, false)));
    EXPECT_EQ(slow->incoming.size(), 2u); // nothing read after the cancel
}

TEST_F(RFBClientTest, RefusalsAndServerInitLimits) {
    struct Case {
        Bytes afterGreeting;
        RFBError error;
    };
    const Bytes none = concat({bytes({1, 1}), u32(0)});
    // A type count of zero means the server refuses and gives a reason. 65,537 is over the limit
    // for both the reason and the desktop name, and no text is queued behind it, so the length
    // must be rejected before reading on. The last case ends after the width.
    const Case cases[] = {
        {concat({bytes({0}), u32(2), text("no")}), RFBError::connectionRefused("no")},
        {concat({bytes({0}), u32(65'537)}), RFBError::tooLarge("reason")},
        {concat({none, serverInit(0, 600)}), RFBError::badFramebufferSize(0, 600)},
        {concat({none, serverInit(8192, 4609)}), RFBError::badFramebufferSize(8192, 4609)},
        {concat({none, u16(8), u16(8), Bytes(16, 0), u32(65'537)}), RFBError::tooLarge("desktop name")},
        {concat({none, u16(8)}), RFBError::connectionClosed()},
    };
    for (const auto& c : cases) {
        transport = std::make_shared<rfbtest::ScriptedTransport>();
        client = makeClient();
        transport->add(concat({text("RFB 003.008\n"), c.afterGreeting}));
        EXPECT_EQ(failure({}, true), c.error);
        EXPECT_FALSE(client->framebuffer());
    }
}

TEST_F(RFBClientTest, OutgoingMessagesAfterTheOpening) {
    // Before a login there is no framebuffer, so the position is held at 0,0 and the update
    // request sends nothing: the six bytes checked below are the pointer message alone.
    rfbtest::run(*runtime, client->sendPointer(5000, 20, lynt::RFBButtons::right()));
    rfbtest::run(*runtime, client->requestUpdate(true));
    EXPECT_EQ(toHex(transport->sentBytes()), "0504" "0000" "0000");

    transport->add(concat({text("RFB 003.008\n"), bytes({1, 1}), u32(0), serverInit(1920, 1080)}));
    handshake({}, true);
    // Drops the login's messages, so that the indices below start at the first call after it.
    transport->sent.clear();
    rfbtest::run(*runtime, client->sendPointer(5000, -7, lynt::RFBButtons::left()));
    rfbtest::run(*runtime, client->requestUpdate(true));
    rfbtest::run(*runtime, client->sendKey(0xFF0D, true));
    rfbtest::run(*runtime, client->sendClipboard("hi"));
    rfbtest::run(*runtime, client->configure({16, -224}));
    ASSERT_EQ(transport->sent.size(), 5u);
    // Positions are held inside the 1920 x 1080 screen: 5000 becomes 1919, 0x077f, and -7 becomes
    // 0.
    EXPECT_EQ(toHex(transport->sent[0]), "0501" "077f" "0000");
    // 01 asks for changes only, from 0,0 over the full size: 1920 is 0x0780 and 1080 is 0x0438.
    EXPECT_EQ(toHex(transport->sent[1]), "0301" "0000" "0000" "0780" "0438");
    EXPECT_EQ(toHex(transport->sent[2]), "04010000" "0000ff0d");
    EXPECT_EQ(toHex(transport->sent[3]), "06000000" "00000002" "6869");
    // One send holds two messages: the pixel format, then the list of two encodings as signed
    // 32-bit numbers. 16 is 00000010, and -224 is ffffff20 in two's complement.
    EXPECT_EQ(toHex(transport->sent[4]), "00000000" "2018000100ff00ff00ff100800000000" "02000002" "00000010" "ffffff20");
}

} // namespace
