/*
 * Runs both sides of a Noise XX or XXpsk3 handshake in one process and checks sizes, derived keys
 * and errors. Three messages alternate between initiator and responder, and each side keeps a
 * running state, so a message must be written and read in turn. After the third, both sides hold
 * the same handshake hash, mirrored send and receive ciphers, and the same datagram keys. The
 * failure tests show at which message a wrong key, prologue or length is noticed.
 */
#include "LyntKit/Crypto/NoiseError.h"
#include "LyntKit/Crypto/NoiseHandshake.h"
#include "Tests/Support/Hex.h"
#include "Tests/Support/CryptoErrors.h"
#include "Tests/Support/Thrown.h"

#include <gtest/gtest.h>

using lynt::NoiseError;
using lynt::NoiseHandshake;
using platform::Bytes;
using platform::X25519PrivateKey;
using Role = NoiseHandshake::Role;

namespace {

// The view below points into this literal, which lives as long as the program.
const std::string_view prologueText = "lynt handshake v2";
const platform::BytesView prologue = platform::asBytes(prologueText);

// Fixes the error type, so the tests compare the result directly with a NoiseError value.
template <class F>
std::optional<NoiseError> thrown(F&& f) {
    return testsupport::thrown<NoiseError>(std::forward<F>(f));
}

// Two sides with fresh static keys, the same prologue and the same PSK setting. With psk true, the
// key itself still has to be set before message 3.
struct Pair {
    explicit Pair(bool psk)
        : initiator(Role::initiator, X25519PrivateKey::generate(), prologue, psk),
          responder(Role::responder, X25519PrivateKey::generate(), prologue, psk) {}

    // Takes two keys so that a test can give the sides different ones.
    void setPSKs(const Bytes& forInitiator, const Bytes& forResponder) {
        initiator.setPSK(platform::SecretBytes(forInitiator));
        responder.setPSK(platform::SecretBytes(forResponder));
    }

    NoiseHandshake initiator;
    NoiseHandshake responder;
};

} // namespace

TEST(NoiseHandshake, BothPatternsCompleteInProcess) {
    for (bool psk : {false, true}) {
        SCOPED_TRACE(psk ? "XXpsk3" : "XX");
        Pair pair(psk);
        if (psk) {
            pair.setPSKs(Bytes(32, 0x5A), Bytes(32, 0x5A));
        }
        const Bytes m1 = pair.initiator.writeMessage1({});
        // Message 1 is the 32-byte ephemeral key. With a PSK pattern the payload is already
        // encrypted, so even an empty one adds a 16-byte tag.
        EXPECT_EQ(m1.size(), psk ? 48u : 32u);
        EXPECT_EQ(pair.responder.readMessage1(m1), Bytes{});
        const Bytes m2 = pair.responder.writeMessage2({});
        // 32 for the ephemeral key, 32 + 16 for the encrypted static key and 16 for the tag of the
        // empty payload.
        EXPECT_EQ(m2.size(), 96u);
        EXPECT_EQ(pair.initiator.readMessage2(m2), Bytes{});
        // The initiator has read message 2 but not written message 3, so there are no final keys
        // to derive from yet.
        EXPECT_THROW(pair.initiator.datagramKeys(), NoiseError);
        auto written = pair.initiator.writeMessage3({});
        // The encrypted static key takes 48 bytes and the tag of the empty payload 16.
        EXPECT_EQ(written.message.size(), 64u);
        auto read = pair.responder.readMessage3(written.message);

        EXPECT_EQ(pair.initiator.handshakeHash(), pair.responder.handshakeHash());
        EXPECT_EQ(written.send, read.receive);
        EXPECT_EQ(written.receive, read.send);
        EXPECT_EQ(written.send.nonce(), 0u);
        EXPECT_FALSE(written.send == written.receive);

        const auto keys = pair.initiator.datagramKeys();
        EXPECT_EQ(keys, pair.responder.datagramKeys());
        EXPECT_FALSE(keys.fromResponder == keys.fromInitiator);
        // Datagram keys must differ from the transport keys: both use counters as nonces, and a
        // shared key would repeat a key and nonce pair.
        for (const auto& transport : {written.send, written.receive}) {
            EXPECT_FALSE(transport == lynt::CipherState(keys.fromResponder));
            EXPECT_FALSE(transport == lynt::CipherState(keys.fromInitiator));
        }
        // The transport works both ways.
        EXPECT_EQ(read.receive.decrypt({}, written.send.encrypt({}, Bytes{1, 2})), (Bytes{1, 2}));
        EXPECT_EQ(written.receive.decrypt({}, read.send.encrypt({}, Bytes{3})), Bytes{3});
    }
}

TEST(NoiseHandshake, PayloadsTravelClearOnlyInPlainMessage1) {
    const Bytes abc{'a', 'b', 'c'};
    Pair plain(false);
    const Bytes m1 = plain.initiator.writeMessage1(abc);
    // Without a PSK no key exists yet at message 1, so the payload follows the ephemeral key
    // unencrypted.
    EXPECT_EQ(Bytes(m1.begin() + 32, m1.end()), abc);

    Pair psk(true);
    const Bytes m1psk = psk.initiator.writeMessage1(abc);
    // The three payload bytes grow by a 16-byte tag to 19. No PSK has been set here; the first two
    // messages do not need it.
    EXPECT_EQ(m1psk.size(), 32u + 19u);
    EXPECT_EQ(psk.responder.readMessage1(m1psk), abc);
    const Bytes m2 = psk.responder.writeMessage2(Bytes(5, 1));
    EXPECT_EQ(m2.size(), 32u + 48u + 5u + 16u);
}

// XXpsk3 mixes the PSK in at the end of message 3, after the static key. The responder therefore
// decrypts the static key and then fails on the payload, so a known remote static does not mean
// that the handshake succeeded.
TEST(NoiseHandshake, WrongPSKFailsAtMessage3AfterTheStaticKey) {
    Pair pair(true);
    pair.setPSKs(Bytes(32, 1), Bytes(32, 2));
    pair.responder.readMessage1(pair.initiator.writeMessage1({}));
    pair.initiator.readMessage2(pair.responder.writeMessage2({}));
    const Bytes m3 = pair.initiator.writeMessage3({}).message;
    EXPECT_EQ(thrown([&] { pair.responder.readMessage3(m3); }), NoiseError::decryptFailed);
    ASSERT_TRUE(pair.responder.remoteStatic().has_value());
}

TEST(NoiseHandshake, MissingPSKIsReportedAtMessage3) {
    Pair pair(true);
    pair.responder.readMessage1(pair.initiator.writeMessage1({}));
    pair.initiator.readMessage2(pair.responder.writeMessage2({}));
    EXPECT_EQ(thrown([&] { pair.initiator.writeMessage3({}); }), NoiseError::missingPSK);

    // Here the initiator has its key and can write message 3, so the error must come from the
    // responder's side.
    Pair other(true);
    other.initiator.setPSK(platform::SecretBytes(Bytes(32, 1)));
    other.responder.readMessage1(other.initiator.writeMessage1({}));
    other.initiator.readMessage2(other.responder.writeMessage2({}));
    const Bytes m3 = other.initiator.writeMessage3({}).message;
    EXPECT_EQ(thrown([&] { other.responder.readMessage3(m3); }), NoiseError::missingPSK);
}

TEST(NoiseHandshake, OutOfTurnAndShortMessages) {
    Pair pair(false);
    EXPECT_EQ(thrown([&] { pair.initiator.readMessage1(Bytes(32, 9)); }), NoiseError::wrongState);
    EXPECT_EQ(thrown([&] { pair.responder.writeMessage1({}); }), NoiseError::wrongState);
    EXPECT_EQ(thrown([&] { pair.responder.writeMessage2({}); }), NoiseError::wrongState);
    // A message shorter than the 32-byte ephemeral key is reported as wrongState, and the
    // responder can still read the real message afterwards.
    EXPECT_EQ(thrown([&] { pair.responder.readMessage1(Bytes(31, 9)); }), NoiseError::wrongState);
    const Bytes m1 = pair.initiator.writeMessage1({});
    EXPECT_EQ(thrown([&] { pair.initiator.writeMessage1({}); }), NoiseError::wrongState);
    pair.responder.readMessage1(m1);
    const Bytes m2 = pair.responder.writeMessage2({});

    // Ephemeral and encrypted static key need 32 + 48 = 80 bytes, so 79 is one short. The next
    // attempt shows that this refusal left the initiator able to read message 2.
    EXPECT_EQ(thrown([&] { pair.initiator.readMessage2(Bytes(m2.begin(), m2.begin() + 79)); }), NoiseError::wrongState);
    // Cut after the static key: the empty payload part is shorter than a tag.
    EXPECT_EQ(thrown([&] { pair.initiator.readMessage2(Bytes(m2.begin(), m2.begin() + 80)); }), NoiseError::badMessage);

    Pair fresh(false);
    fresh.responder.readMessage1(fresh.initiator.writeMessage1({}));
    Bytes tampered = fresh.responder.writeMessage2({});
    // Byte 40 lies inside the encrypted static key, which covers bytes 32 to 79.
    tampered[40] ^= 1;
    EXPECT_EQ(thrown([&] { fresh.initiator.readMessage2(tampered); }), NoiseError::decryptFailed);

    Pair third(false);
    third.responder.readMessage1(third.initiator.writeMessage1({}));
    third.initiator.readMessage2(third.responder.writeMessage2({}));
    // The encrypted static key alone needs 48 bytes.
    EXPECT_EQ(thrown([&] { third.responder.readMessage3(Bytes(47, 0)); }), NoiseError::wrongState);
    EXPECT_EQ(thrown([&] { third.responder.datagramKeys(); }), NoiseError::wrongState);
}

TEST(NoiseHandshake, LowOrderEphemeralIsABadMessage) {
    for (const char* point : {"0000000000000000000000000000000000000000000000000000000000000000",
                              "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
        NoiseHandshake responder(Role::responder, X25519PrivateKey::generate(), prologue, false);
        // Reading succeeds because message 1 involves no key agreement. The point is first used
        // when message 2 is written, and there it gives no shared secret.
        responder.readMessage1(testsupport::fromHex(point));
        EXPECT_EQ(thrown([&] { responder.writeMessage2({}); }), NoiseError::badMessage) << point;
    }
}

// The prologue goes into the handshake hash that the tags authenticate. Plain message 1 carries no
// tag, so the difference stays unnoticed until the initiator reads message 2.
TEST(NoiseHandshake, DifferentProloguesDoNotAgree) {
    NoiseHandshake initiator(Role::initiator, X25519PrivateKey::generate(), prologue, false);
    NoiseHandshake responder(Role::responder, X25519PrivateKey::generate(), platform::asBytes("lynt handshake v1"), false);
    responder.readMessage1(initiator.writeMessage1({}));
    const Bytes m2 = responder.writeMessage2({});
    EXPECT_EQ(thrown([&] { initiator.readMessage2(m2); }), NoiseError::decryptFailed);
}
