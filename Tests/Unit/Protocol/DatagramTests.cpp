#include "LyntKit/Crypto/DatagramCipher.h"
#include "LyntKit/Crypto/NoiseError.h"
#include "LyntKit/Crypto/RandomBytes.h"
#include "LyntKit/Datagram/Datagram.h"
#include "LyntKit/Datagram/DatagramOpener.h"
#include "LyntKit/Datagram/DatagramSealer.h"
#include "Tests/Support/Hex.h"

#include <gtest/gtest.h>

#include <limits>

using lynt::Datagram;
using lynt::DatagramKind;
using lynt::DatagramOpener;
using lynt::DatagramSealer;
using platform::Bytes;
using platform::SecretKey32;
using testsupport::fromHex;
using testsupport::toHex;

namespace lynt {
struct DatagramSealerTesting {
    // Jumps the counter forward, since reaching its end by sealing would take about 2^64 calls.
    static void setSequence(DatagramSealer& sealer, std::uint64_t sequence) { sealer.sequence_ = sequence; }
};
} // namespace lynt

namespace {

// Equal fill values give equal keys, so a sealer and an opener can be given matching or different
// keys at will.
SecretKey32 key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return SecretKey32(bytes);
}

const Bytes token = fromHex("0102030405060708");

// A datagram with any body byte sequence, sealed correctly, as a peer that breaks the rules would.
Bytes craft(const SecretKey32& k, const Bytes& tok, const Bytes& body, std::uint64_t sequence) {
    lynt::DatagramCipher cipher(k);
    Bytes datagram = tok;
    // The token is also passed as associated data: it travels unencrypted, but altering it makes
    // authentication fail.
    const Bytes sealed = cipher.seal(body, sequence, tok);
    datagram.insert(datagram.end(), sealed.begin(), sealed.end());
    return datagram;
}

TEST(DatagramKind, OnlyOneToFiveNameAKind) {
    // Runs through all 256 byte values, so a newly added kind must also be reflected in the range
    // below.
    for (int raw = 0; raw < 256; ++raw) {
        const auto kind = lynt::datagramKind(static_cast<std::uint8_t>(raw));
        EXPECT_EQ(kind.has_value(), raw >= 1 && raw <= 5) << raw;
        if (kind) {
            EXPECT_EQ(static_cast<int>(*kind), raw);
        }
    }
}

TEST(Datagram, TokenNeedsAWholeDatagram) {
    // The bytes count up from 0, which makes the expected token the first eight of them. At 33
    // bytes a token is returned; at 32 it is refused.
    Bytes bytes(33);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(Datagram::token(bytes), fromHex("0001020304050607"));
    EXPECT_EQ(Datagram::token(Bytes(bytes.begin(), bytes.begin() + 32)), std::nullopt);
    EXPECT_EQ(Datagram::token({}), std::nullopt);

    const Bytes a = Datagram::newToken(), b = Datagram::newToken();
    EXPECT_EQ(a.size(), Datagram::tokenLength);
    EXPECT_NE(a, b);
}

TEST(Datagram, LayoutIsTokenSequenceThenSealedKindAndPayload) {
    DatagramSealer sealer(key(7), token);
    // Uses up sequence 0, so the datagram examined below carries 1.
    sealer.seal(DatagramKind::audio, Bytes{9});
    const Bytes datagram = sealer.seal(DatagramKind::audio, Bytes{0xaa, 0xbb});
    ASSERT_EQ(datagram.size(), Datagram::overhead + 2);
    // Eight token bytes, then the sequence as eight big-endian bytes.
    EXPECT_EQ(toHex(Bytes(datagram.begin(), datagram.begin() + 16)), "01020304050607080000000000000001");

    // The body opens under the token (and the sequence) as associated data.
    lynt::DatagramCipher cipher(key(7));
    // The cipher's input starts at the sequence number, so the eight token bytes are skipped and
    // supplied separately.
    const auto opened = cipher.open(platform::BytesView(datagram).subspan(8), token);
    EXPECT_EQ(opened.sequence, 1u);
    // The leading 2 is the audio kind, hidden inside the encrypted part.
    EXPECT_EQ(opened.plaintext, (Bytes{2, 0xaa, 0xbb}));
}

TEST(Datagram, SealedDatagramsOpenOnceInAnyOrder) {
    DatagramSealer sealer(key(1), token);
    const Bytes first = sealer.seal(DatagramKind::hello, {});
    const Bytes second = sealer.seal(DatagramKind::keepalive, Bytes{1, 2, 3});
    // The counter holds the next number to use: 0 and 1 are spent.
    EXPECT_EQ(sealer.sequence(), 2u);
    ASSERT_EQ(first.size(), Datagram::overhead);

    DatagramOpener opener(key(1), token);
    // Opening the later datagram first must not make the earlier one count as a replay.
    const auto b = opener.open(second);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->kind, DatagramKind::keepalive);
    EXPECT_EQ(b->body, (Bytes{1, 2, 3}));
    EXPECT_EQ(b->sequence, 1u);
    const auto a = opener.open(first);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, DatagramKind::hello);
    EXPECT_TRUE(a->body.empty());
    EXPECT_EQ(a->sequence, 0u);

    // Both sequences are recorded now, so exact repeats are refused even though they still
    // authenticate.
    EXPECT_FALSE(opener.open(first));
    EXPECT_FALSE(opener.open(second));
}

TEST(Datagram, OpenRefusesWithoutRecordingTheSequence) {
    DatagramSealer sealer(key(1), token);
    const Bytes good = sealer.seal(DatagramKind::hello, Bytes{5});

    struct Case {
        const char* name;
        Bytes datagram;
    };
    Bytes flippedTag = good, flippedToken = good, flippedSequence = good;
    flippedTag.back() ^= 1;
    flippedToken[0] ^= 1;
    // Byte 15 is the last byte of the sequence, so this turns 0 into 1 without resealing.
    flippedSequence[15] ^= 1;
    Bytes foreignHeader = good;
    std::copy(token.begin(), token.end(), foreignHeader.begin());
    const Case cases[] = {
        {"32 bytes", Bytes(good.begin(), good.begin() + 32)},
        {"empty", {}},
        {"tag", flippedTag},
        {"foreign token", flippedToken},
        {"sequence", flippedSequence},
        {"other key", craft(key(2), token, {3}, 0)},
        {"kind 0", craft(key(1), token, {0, 1}, 0)},
        {"kind 6", craft(key(1), token, {6}, 0)},
        {"empty body", craft(key(1), token, {}, 0)},
    };
    // One opener handles all the cases, so a sequence wrongly recorded by any of them would show
    // up below. The kind and empty-body cases authenticate correctly and are refused only for
    // their contents.
    DatagramOpener opener(key(1), token);
    for (const auto& c : cases) EXPECT_FALSE(opener.open(c.datagram)) << c.name;
    // None of them moved the replay window: sequence 0 is still new.
    const auto opened = opener.open(good);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->body, (Bytes{5}));
}

TEST(Datagram, ReplayWindowSpansTheLast1024) {
    DatagramOpener opener(key(1), token);
    ASSERT_TRUE(opener.open(craft(key(1), token, {3}, 2000)));
    // With 2000 as the highest sequence, the window covers 977 to 2000: 977 is still accepted,
    // while 976 is too old to be told from a replay.
    EXPECT_TRUE(opener.open(craft(key(1), token, {3}, 2000 - 1023)));
    EXPECT_FALSE(opener.open(craft(key(1), token, {3}, 2000 - 1024)));
}

TEST(Datagram, SealerStopsAtTheLastSequenceInsteadOfWrapping) {
    DatagramSealer sealer(key(1), token);
    lynt::DatagramSealerTesting::setSequence(sealer, std::numeric_limits<std::uint64_t>::max() - 1);
    const Bytes last = sealer.seal(DatagramKind::audio, {});
    EXPECT_EQ(toHex(Bytes(last.begin() + 8, last.begin() + 16)), "fffffffffffffffe");
    // The maximum value itself is not used for a datagram. Going past it would wrap to 0 and
    // repeat sequence numbers under the same key.
    EXPECT_THROW(sealer.seal(DatagramKind::audio, {}), lynt::NoiseError);
    // The failed call leaves the counter at its end, so sealing stays refused.
    EXPECT_EQ(sealer.sequence(), std::numeric_limits<std::uint64_t>::max());
}

TEST(Datagram, TokensMustBeEightBytes) {
    // Both constructors check the length up front, one tested with a byte too few and the other
    // with a byte too many.
    EXPECT_THROW(DatagramSealer(key(1), Bytes(7)), std::invalid_argument);
    EXPECT_THROW(DatagramOpener(key(1), Bytes(9)), std::invalid_argument);
}

} // namespace
