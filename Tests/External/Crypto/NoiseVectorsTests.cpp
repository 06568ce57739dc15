// Replays the published Noise test vectors shipped by Debian's golang-github-flynn-noise-dev for
// the two protocols the product speaks, reading the file where the package installs it.
#include "LyntKit/Crypto/NoiseHandshake.h"
#include "Platform/Crypto/Digest.h"
#include "Tests/Support/Hex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using lynt::NoiseHandshake;
using platform::Bytes;
using platform::X25519PrivateKey;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

const char* const vectorFile = "/usr/share/gocode/src/github.com/flynn/noise/vectors.txt";

// The ciphertext stays in hex because it is compared with toHex output, which keeps a mismatch
// readable.
struct Message {
    Bytes payload;
    std::string ciphertext; // hex
};

// One block of the file. Keys other than the handshake name and the messages land in `fields` as
// undecoded text.
struct Vector {
    std::string protocol;
    std::map<std::string, std::string> fields;
    std::vector<Message> messages;
};

// The file is blocks of key=value lines separated by blank lines; msg_N_payload and
// msg_N_ciphertext come in order.
std::vector<Vector> vectorsFor(const std::vector<std::string>& protocols) {
    std::ifstream in(vectorFile);
    std::vector<Vector> all;
    std::string line;
    Vector current;
    // Keeps the block if its protocol was asked for, then starts afresh. An empty block has no
    // protocol name and matches neither wanted one, so calling this twice in a row adds nothing.
    auto finish = [&] {
        for (const std::string& protocol : protocols) {
            if (current.protocol == protocol) {
                all.push_back(current);
            }
        }
        current = Vector{};
    };
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            finish();
            continue;
        }
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        // A handshake line also closes the block before it, so blocks are told apart even without
        // a blank line between them.
        if (key == "handshake") {
            finish();
            current.protocol = value;
        } else if (key.starts_with("msg_") && key.ends_with("_payload")) {
            current.messages.push_back({fromHex(value), {}});
        } else if (key.starts_with("msg_") && key.ends_with("_ciphertext")) {
            // The number in the key is not read: a ciphertext belongs to the latest payload, so
            // its payload line must come first.
            current.messages.back().ciphertext = value;
        } else {
            current.fields[key] = value;
        }
    }
    // The last block may end with the file instead of a blank line.
    finish();
    return all;
}

// Hands out the vector's ephemeral key instead of a random one; without that the ciphertexts could
// not match the file.
NoiseHandshake::EphemeralSource fixed(const std::string& hex) {
    return [raw = fromHex(hex)] { return X25519PrivateKey::fromRaw(raw); };
}

// The handshake hash of Noise_XX depends only on public bytes: the protocol name, the prologue and
// each token's bytes on the wire, each hashed in turn.
platform::Sha256Digest plainXXHash(const Bytes& prologue, const std::vector<Bytes>& wire) {
    platform::Sha256Digest h{};
    const std::string name(NoiseHandshake::protocolName);
    // Noise uses a protocol name of up to 32 bytes directly as the first hash, filled up with
    // zeros. A longer name would have to be hashed, and would overrun `h` here.
    std::copy(name.begin(), name.end(), h.begin());
    // The prologue is hashed in even when it is empty, so this step still changes `h`.
    h = platform::sha256({h, prologue});
    auto mix = [&](platform::BytesView part) { h = platform::sha256({h, part}); };
    // Message 1 is the 32-byte ephemeral key followed by the payload, still in the clear because
    // no key has been agreed.
    mix(platform::BytesView(wire[0]).first(32));
    mix(platform::BytesView(wire[0]).subspan(32));
    // Message 2 is a 32-byte ephemeral key, the encrypted static key (32 bytes plus a 16-byte tag,
    // so 48) and, from byte 80, the encrypted payload.
    mix(platform::BytesView(wire[1]).first(32));
    mix(platform::BytesView(wire[1]).subspan(32, 48));
    mix(platform::BytesView(wire[1]).subspan(80));
    // Message 3 has no ephemeral key: it starts with the 48-byte encrypted static key.
    mix(platform::BytesView(wire[2]).first(48));
    mix(platform::BytesView(wire[2]).subspan(48));
    return h;
}

} // namespace

TEST(NoiseVectors, XXAndXXpsk3ReproduceEveryMessage) {
    ASSERT_TRUE(std::ifstream(vectorFile).good()) << vectorFile << " is missing: Tools/install-deps installs it";
    const auto vectors = vectorsFor({std::string(NoiseHandshake::protocolName), std::string(NoiseHandshake::pskProtocolName)});
    // Without this count, a parser that found nothing would let the loop below pass without
    // testing anything.
    ASSERT_EQ(vectors.size(), 8u) << "expected four vectors of each protocol (prologue and payloads or not)";

    for (const Vector& v : vectors) {
        const bool psk = v.protocol == NoiseHandshake::pskProtocolName;
        const Bytes prologue = v.fields.count("prologue") ? fromHex(v.fields.at("prologue")) : Bytes{};
        SCOPED_TRACE(v.protocol + " prologue " + toHex(prologue) + " payload " + toHex(v.messages[0].payload));
        // Three handshake messages, then one transport message in each direction.
        ASSERT_EQ(v.messages.size(), 5u);

        NoiseHandshake initiator(NoiseHandshake::Role::initiator, X25519PrivateKey::fromRaw(fromHex(v.fields.at("init_static"))),
                                 prologue, psk, fixed(v.fields.at("gen_init_ephemeral")));
        NoiseHandshake responder(NoiseHandshake::Role::responder, X25519PrivateKey::fromRaw(fromHex(v.fields.at("resp_static"))),
                                 prologue, psk, fixed(v.fields.at("gen_resp_ephemeral")));
        // Both sides need the key before the handshake reaches the psk token, which psk3 places at
        // the end of message 3.
        if (psk) {
            initiator.setPSK(platform::SecretBytes(fromHex(v.fields.at("preshared_key"))));
            responder.setPSK(platform::SecretBytes(fromHex(v.fields.at("preshared_key"))));
        }

        // Each message is compared with the file and then read by the other side. The order is
        // fixed, since every step depends on the hash and keys left by the one before.
        const Bytes m1 = initiator.writeMessage1(v.messages[0].payload);
        EXPECT_EQ(toHex(m1), v.messages[0].ciphertext);
        EXPECT_EQ(responder.readMessage1(m1), v.messages[0].payload);

        const Bytes m2 = responder.writeMessage2(v.messages[1].payload);
        EXPECT_EQ(toHex(m2), v.messages[1].ciphertext);
        EXPECT_EQ(initiator.readMessage2(m2), v.messages[1].payload);

        // The third message ends the handshake: writing and reading it each also yield a send and
        // a receive cipher for the transport phase.
        auto written = initiator.writeMessage3(v.messages[2].payload);
        EXPECT_EQ(toHex(written.message), v.messages[2].ciphertext);
        auto read = responder.readMessage3(written.message);
        EXPECT_EQ(read.payload, v.messages[2].payload);

        // The file carries no handshake hash. Both sides must agree on it; for Noise_XX it is also
        // recomputed from the public bytes alone (with the PSK, a derived value enters it).
        EXPECT_EQ(initiator.handshakeHash(), responder.handshakeHash());
        if (!psk) {
            EXPECT_EQ(initiator.handshakeHash(), plainXXHash(prologue, {m1, m2, written.message}));
        }
        // The initiator learns the peer's static key from message 2 and the responder from message
        // 3; both must equal the public half of the private key in the file.
        EXPECT_EQ(toHex(*initiator.remoteStatic()), toHex(X25519PrivateKey::fromRaw(fromHex(v.fields.at("resp_static"))).publicKey()));
        EXPECT_EQ(toHex(*responder.remoteStatic()), toHex(X25519PrivateKey::fromRaw(fromHex(v.fields.at("init_static"))).publicKey()));

        // Transport: the initiator's first message, then the responder's.
        const Bytes t1 = written.send.encrypt({}, v.messages[3].payload);
        EXPECT_EQ(toHex(t1), v.messages[3].ciphertext);
        EXPECT_EQ(read.receive.decrypt({}, t1), v.messages[3].payload);
        // The reply uses the other pair of ciphers. Each direction has its own key and counter, so
        // this is again a first message.
        const Bytes t2 = read.send.encrypt({}, v.messages[4].payload);
        EXPECT_EQ(toHex(t2), v.messages[4].ciphertext);
        EXPECT_EQ(written.receive.decrypt({}, t2), v.messages[4].payload);
    }
}
