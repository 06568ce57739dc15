/*
 * Tests the password-authenticated key exchange in which two parties turn a short code, a channel
 * and a session id into a common generator, swap shares and derive a session key. Fixed scalars
 * make shares and keys reproducible for comparison with reference values; the other tests use the
 * default scalar source and compare the parties with each other. The rest covers the length
 * encoding beneath the inputs, peer shares that must be refused, and the log line written for each
 * generator.
 */
#include "LyntKit/Crypto/CPace.h"
#include "LyntKit/Crypto/CPaceError.h"
#include "Platform/Crypto/CryptoError.h"
#include "Tests/Support/Hex.h"
#include "Tests/Support/CryptoErrors.h"
#include "Tests/Support/Thrown.h"

#include <gtest/gtest.h>

using lynt::CPace;
using lynt::CPaceError;
using platform::Bytes;
using platform::X25519PrivateKey;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Both parties must use the same channel and session id, as each of them enters the generator.
const Bytes pairingChannel = CPace::channel({"lynt pairing v2"});
const Bytes sid = fromHex("000102030405060708090a0b0c0d0e0f");

// Replaces the default scalar source with 32 equal bytes, so that the same share comes out in each
// run.
CPace::ScalarSource fixedScalar(std::uint8_t fill) {
    return [fill] { return X25519PrivateKey::fromRaw(Bytes(32, fill)); };
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

// Lengths are written seven bits at a time, lowest first, with the high bit set on each byte that
// has a successor. 300 is 2 * 128 + 44, giving 0x2c | 0x80 = ac and then 02; 128 is the first
// length that needs two bytes.
TEST(CPace, LengthPrefixesAndChannel) {
    const struct {
        std::size_t length;
        const char* prefix;
    } cases[] = {{0, "00"}, {1, "01"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}, {16384, "808001"}};
    for (const auto& c : cases) {
        const Bytes out = CPace::prefixed(Bytes(c.length, 0xEE));
        // Two hex digits make one byte.
        const std::size_t prefixSize = std::string(c.prefix).size() / 2;
        ASSERT_EQ(out.size(), prefixSize + c.length);
        EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + prefixSize)), c.prefix) << c.length;
    }
    EXPECT_EQ(toHex(pairingChannel), "0f" + toHex(platform::asBytes("lynt pairing v2")));
    EXPECT_EQ(CPace::channel({}), Bytes{});
    // An empty part still writes its zero length, so the list {"a", ""} stays distinct from {"a"}.
    EXPECT_EQ(CPace::channel({"a", ""}), (Bytes{1, 'a', 0}));
}

// Reference values computed independently (RFC 9380's map in arbitrary-precision arithmetic,
// SHA-512 and X25519 from another library) for code "123456" and scalars of 0x11 and 0x22 bytes.
TEST(CPace, MatchesAnIndependentComputation) {
    const auto generator = CPace::generator("123456", pairingChannel, sid);
    EXPECT_EQ(toHex(generator), "baa482fc5a774fc3277a3f51d5cba215a3bffc6d218dcea4878fdcbd5e713021");
    // Byte 31 is the most significant one in X25519's little-endian form, and a coordinate below
    // 2^255 leaves its top bit clear.
    EXPECT_EQ(generator[31] & 0x80, 0);

    const CPace device("123456", pairingChannel, sid, fixedScalar(0x11));
    const CPace host("123456", pairingChannel, sid, fixedScalar(0x22));
    EXPECT_EQ(toHex(device.share()), "739b1b5db0f169c42b84c35b4bd658f446ca6c2902ae0abd630d3e586b2a4e7d");
    EXPECT_EQ(toHex(host.share()), "6379603a01d164027f0cffb83ac8eac698a6fbbd2db6ba6c75555dfa136b4871");

    const char* isk = "0e0861bd73ea003907be81a45c87984f42640f97ccd9517ae9ab0a36972ac94a"
                      "b78d42e5c950729abe31de05a1a245355b55753692583caf706c05580482ff10";
    // The first argument is the peer's share and so differs by side. The last two keep the order
    // device, host on both sides, because swapping them on one side would give a different key.
    EXPECT_EQ(toHex(device.sessionKey(host.share(), sid, device.share(), host.share()).view()), isk);
    EXPECT_EQ(toHex(host.sessionKey(device.share(), sid, device.share(), host.share()).view()), isk);
}

TEST(CPace, EqualCodesAgreeAndOthersDoNot) {
    const CPace device("482913", pairingChannel, sid), host("482913", pairingChannel, sid);
    const auto deviceKey = device.sessionKey(host.share(), sid, device.share(), host.share());
    // 64 bytes is the size of a SHA-512 digest.
    EXPECT_EQ(deviceKey.size(), 64u);
    EXPECT_EQ(deviceKey, host.sessionKey(device.share(), sid, device.share(), host.share()));

    // One digit away from the right code.
    const CPace wrong("482914", pairingChannel, sid);
    EXPECT_FALSE(deviceKey == wrong.sessionKey(device.share(), sid, device.share(), wrong.share()));
    const CPace otherSession("482913", pairingChannel, fromHex("ff"));
    EXPECT_FALSE(deviceKey == otherSession.sessionKey(device.share(), sid, device.share(), otherSession.share()));
    // With code and session id equal, the channel alone must change the generator.
    EXPECT_NE(CPace::generator("482913", pairingChannel, sid), CPace::generator("482913", CPace::channel({"x"}), sid));
}

// These encodings are points of small order or non-canonical forms of them. X25519 maps them to an
// all-zero secret whatever the scalar, so accepting one would let a peer fix the shared secret
// without knowing the code.
TEST(CPace, LowOrderPeerSharesAreInvalidPoints) {
    const char* lowOrder[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    };
    const CPace host("123456", pairingChannel, sid);
    for (const char* share : lowOrder) {
        const Bytes peer = fromHex(share);
        EXPECT_EQ(testsupport::thrown<CPaceError>([&] { host.sessionKey(peer, sid, peer, host.share()); }),
                  CPaceError::invalidPoint)
            << share;
    }
    // A share of the wrong length is a different error: CryptoError, not invalidPoint.
    EXPECT_THROW(host.sessionKey(Bytes(31, 9), sid, Bytes(31, 9), host.share()), platform::CryptoError);
}

TEST(CPace, LogsOneLinePerGenerator) {
    testing::internal::CaptureStdout();
    CPace::generator("1", pairingChannel, sid);
    // Constructing a party computes its generator too, which together with the direct call above
    // makes two lines.
    const CPace party("2", pairingChannel, sid);
    // Pushes buffered output into the capture before it is read.
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "cpace: generator via mask-based Elligator 2"), 2u);
}
