/*
 * These tests check the cryptography of the VNC logins, the big-number arithmetic under it and the
 * rule for which addresses count as local. Most of the cryptographic tests compare fixed input
 * with a known result, which works because the login functions take their randomness as arguments
 * instead of drawing it. The failure tests compare the exact error, so the kind of refusal is part
 * of what is fixed here.
 */
#include "LyntKit/VNC/RFBAuth.h"
#include "LyntKit/VNC/RFBBigUInt.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBTrustedNetwork.h"
#include "Platform/Crypto/EcbCipher.h"
#include "Tests/Support/Hex.h"
#include "Tests/Support/Thrown.h"
#include "Tests/Unit/VNC/RFBTestSupport.h"

#include <gtest/gtest.h>

// Reference values computed independently (Python's cryptography package and built-in pow).
namespace {

using lynt::RFBBigUInt;
using lynt::RFBError;
using platform::Bytes;
using testsupport::fromHex;
using testsupport::thrown;
using testsupport::toHex;
namespace RFBAuth = lynt::RFBAuth;

using rfbtest::pattern;
using rfbtest::text;

// RFC 2409's 1024-bit group, generator 2; the server's key is 2^y for a fixed y.
const Bytes prime1024 = fromHex(
        "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e3404dd"
        "ef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
        "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece65381ffffffffffffffff");
// Written out to the prime's full 128 bytes, since parameters of unequal length are refused.
const Bytes serverKey1024 = fromHex(
        "43ac8348ebb381d7b038de5ea46042e57309a552ed96ad954056138c77724785b063dedce441b58ba27de9468b8e0811"
        "b3d4178be6f8833b1c7a21236438750116652b94ec2914ac6de1aad8d86766349d09ca9be2d1ae952a8b4734f5c51071"
        "b128e9cf149b4664729a62f3a8be1e172c288dc6734facc97f83a08983f5340e");

// Returns a fresh copy, so a test can spoil one field without touching the others.
RFBAuth::ARDParameters parameters1024() { return {Bytes{2}, prime1024, serverKey1024}; }

// Tests the block cipher by itself, so that a failure in the VNC response can be placed either
// here or in the handling of the password.
TEST(RFBAuthTest, DesMatchesTheReferenceBlock) {
    EXPECT_EQ(toHex(platform::ecb::desEncrypt(Bytes(8, 0), Bytes(8, 0))), "8ca64de9c1b123a7");
}

// The password becomes the DES key: cut or zero-filled to eight bytes, with the bits of each byte
// reversed. The letter p, 0x70 or 01110000, becomes 00001110, 0x0e. The 16-byte challenge is then
// encrypted as two blocks of eight.
TEST(RFBAuthTest, VncResponseReversesPasswordBitsAndCutsAtEightBytes) {
    const Bytes challenge = pattern(16, 1, 0);
    EXPECT_EQ(toHex(RFBAuth::vncResponse(challenge, text("password"))), "b8fd0e4f3ef7d9a47130bc2e197f04e2");
    // An empty password still yields a response, not an error.
    EXPECT_EQ(toHex(RFBAuth::vncResponse(challenge, {})), "491e890de9ace932838a49792f2213f3");
    // Both passwords agree in their first eight characters, "secret12", and the rest must make no
    // difference.
    EXPECT_EQ(RFBAuth::vncResponse(challenge, text("secret12345X")), RFBAuth::vncResponse(challenge, text("secret12")));
    EXPECT_EQ(toHex(RFBAuth::vncResponse(challenge, text("secret12"))), "adcfb66eea4b1c60bd19e881dfc0b94e");
    // One byte less and one byte more than the 16 a challenge must have.
    for (const std::size_t length : {15u, 17u}) {
        EXPECT_EQ(thrown<RFBError>([&] { RFBAuth::vncResponse(Bytes(length, 0), text("pw")); }),
                  RFBError::badAuthParameters("challenge length"));
    }
}

TEST(RFBAuthTest, ArdResponseMatchesTheReference) {
    // The last two arguments stand in for randomness: first the 64-byte private key, then the 128
    // bytes that fill the credential block behind the names' zero bytes.
    const auto response = RFBAuth::ardResponse(parameters1024(), text("alice"), text("s3cret"),
                                               pattern(64, 13, 1), pattern(128, 31, 5));
    EXPECT_EQ(toHex(response.publicKey),
        "b1963a6f1b68977e361bb0e4347cf551aa602b2e9b106e3598e7adfd09c274189d33b1399f408dc84f7988a63d"
        "a80c11912eabdffe2d782cb680f4a9e45472752bfa5be7d47cc5fc6f5be64f9bdc1da3e84748405c210a8a981b"
        "33daed8e7e8894f9ce6595b95bcaf986424068a5b64d56855761798a993b55b13b7c300fc8aa");
    EXPECT_EQ(toHex(response.ciphertext),
        "463597818d54e4c6c88d7aa2788149212c4d3be485168ba494faa9e3445b26194647881cb6edaa87644435339f"
        "76ca089b392a901de752f5d07566c47cb110660efc2dfecf8e6529f76fb5f8f35731d523e1bfb64c1837f5eedc"
        "aa5a22b4f62d6da307bdd6f6803b9332b03907c093c7b8abeeb93a7698e583b4fe693048ac76");
    // This digest is how the client recognizes a pinned group, so a change in how it is computed
    // would make known groups fail to match.
    EXPECT_EQ(RFBAuth::primeFingerprint(prime1024), "3f35a3f5f6c4376a744acad409bb22f8d897f949d2311d885adaa890981b67a0");
}

TEST(RFBAuthTest, ArdCredentialFieldsEndWithAZeroByte) {
    // 63-byte credentials: the user name's zero byte at offset 63, the password's at 127.
    const auto response = RFBAuth::ardResponse(parameters1024(), Bytes(63, 'u'), Bytes(63, 'p'), pattern(64, 13, 1),
                                               pattern(128, 31, 5));
    // Blocks of 16 bytes are encrypted independently, so the layout shows in the result. Three
    // equal blocks of u are followed by a different one with 15 u and the zero byte, then the same
    // happens for p. No filler is left, because 63 + 1 + 63 + 1 makes 128.
    EXPECT_EQ(toHex(response.ciphertext),
        "606b3daed6d03469aeaa5b15df86d13c606b3daed6d03469aeaa5b15df86d13c606b3daed6d03469aeaa5b15df"
        "86d13c6fdb03885bf079223143393b38e03db0a97013a6082bbceb34bc29cc1e9de40aa97013a6082bbceb34bc"
        "29cc1e9de40aa97013a6082bbceb34bc29cc1e9de40a5a89c609a525d7bee940fc19a46dbda2");
}

TEST(RFBAuthTest, ArdRejectsBadParametersInOrder) {
    const Bytes key = pattern(64, 13, 1), padding = pattern(128, 31, 5);
    // Takes its arguments by value and always uses a valid password, so each call below differs
    // from a good login in one respect.
    const auto failure = [&](RFBAuth::ARDParameters p, Bytes user, Bytes privateKey, Bytes pad) {
        return thrown<RFBError>([&] { RFBAuth::ardResponse(p, user, text("pw"), privateKey, pad); });
    };
    auto shortPrime = parameters1024();
    // The prime now has 127 bytes while the server's key still has 128.
    shortPrime.prime.pop_back();
    EXPECT_EQ(failure(shortPrime, text("a"), key, padding), RFBError::badAuthParameters("lengths"));
    // A name of 64 bytes fills its whole field and leaves no room for the closing zero byte, so 63
    // is the longest allowed.
    EXPECT_EQ(failure(parameters1024(), Bytes(64, 'u'), key, padding), RFBError::credentialsTooLong());
    // The filler must cover the whole 128-byte credential block; one byte less is refused. In the
    // next check the private key is one byte longer than the prime.
    EXPECT_EQ(failure(parameters1024(), text("a"), key, Bytes(127, 0)), RFBError::badAuthParameters("client randomness"));
    EXPECT_EQ(failure(parameters1024(), text("a"), Bytes(129, 1), padding),
              RFBError::badAuthParameters("client randomness"));
    auto generatorOne = parameters1024();
    // Powers of 1 are all 1, so the public key would not depend on the private key.
    generatorOne.generator = {1};
    EXPECT_EQ(failure(generatorOne, text("a"), key, padding), RFBError::badAuthParameters("values"));
    auto generatorTop = parameters1024();
    // Powers of p - 1 are just 1 and p - 1. The prime ends in ff, so lowering the last byte needs
    // no borrow.
    generatorTop.generator = prime1024;
    generatorTop.generator.back() -= 1; // p - 1
    EXPECT_EQ(failure(generatorTop, text("a"), key, padding), RFBError::badAuthParameters("values"));
    auto evenPrime = parameters1024();
    // Lowering the odd prime by one makes it even, and modPow() works with odd moduli only.
    evenPrime.prime.back() -= 1;
    EXPECT_EQ(failure(evenPrime, text("a"), key, padding), RFBError::badAuthParameters("values"));
    auto serverOne = parameters1024();
    // A server key of 1 would make the shared secret 1 whatever the private key is.
    serverOne.serverPublicKey = Bytes(128, 0);
    serverOne.serverPublicKey.back() = 1;
    EXPECT_EQ(failure(serverOne, text("a"), key, padding), RFBError::badAuthParameters("values"));
}

TEST(RFBBigUIntTest, BytesRoundTripAndLimbs) {
    // Leading zero bytes add no limbs.
    EXPECT_EQ(RFBBigUInt::fromBigEndian(fromHex("000001")).limbs(), (std::vector<std::uint64_t>{1}));
    // Nine bytes spell 2^64 + 2. Limbs run from the lowest to the highest, so the 2 comes first.
    EXPECT_EQ(RFBBigUInt::fromBigEndian(fromHex("010000000000000002")).limbs(), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_TRUE(RFBBigUInt(std::vector<std::uint64_t>{0, 0}).isZero());
    EXPECT_EQ(toHex(*RFBBigUInt(std::vector<std::uint64_t>{0x1234}).bigEndianBytes(2)), "1234");
    // 0x10000 needs three bytes. The result is empty rather than cut to two.
    EXPECT_FALSE(RFBBigUInt(std::vector<std::uint64_t>{0x10000}).bigEndianBytes(2));
    // Short values are padded with zeros on the left to the length asked for, zero itself
    // included.
    EXPECT_EQ(toHex(*RFBBigUInt().bigEndianBytes(3)), "000000");
}

// The first case by hand: 4^13 is 67108864, and taking away 135027 x 497 = 67108419 leaves 445. In
// the last one the base is 58 more than the modulus, so the result is 58 squared, 3364, while the
// intermediate products overflow a single word.
TEST(RFBBigUIntTest, ModPowSmallCasesAndErrors) {
    const auto number = [](std::uint64_t value) { return RFBBigUInt(std::vector<std::uint64_t>{value}); };
    EXPECT_EQ(RFBBigUInt::modPow(number(4), number(13), number(497)), number(445));
    EXPECT_EQ(RFBBigUInt::modPow(number(4), RFBBigUInt(), number(497)), number(1));
    // The result must equal a default-built number, so zero has to compare equal however it was
    // reached.
    EXPECT_EQ(RFBBigUInt::modPow(number(0), number(5), number(497)), RFBBigUInt());
    using Code = RFBBigUInt::ModPowError::Code;
    // One modulus is even, and the other two are too small to reduce by.
    for (const auto& modulus : {number(498), number(1), RFBBigUInt()}) {
        EXPECT_EQ(thrown<RFBBigUInt::ModPowError>([&] { RFBBigUInt::modPow(number(4), number(3), modulus); })->code(),
                  Code::evenOrTinyModulus);
    }
    // This is 2^64 + 1. A base may not have more limbs than the modulus, here two against one; it
    // is refused, not reduced first.
    const RFBBigUInt twoWords(std::vector<std::uint64_t>{1, 1});
    EXPECT_EQ(thrown<RFBBigUInt::ModPowError>([&] { RFBBigUInt::modPow(twoWords, number(3), number(497)); })->code(),
              Code::baseTooLong);
    // Top-word carries: (2^64 - 1)^2 mod (2^64 - 59).
    EXPECT_EQ(RFBBigUInt::modPow(number(~0ull), number(2), number(~0ull - 58)), number(3364));
}

TEST(RFBBigUIntTest, ModPowMatchesReferenceOn4096Bits) {
    const Bytes modulus = fromHex(
        "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e3404dd"
        "ef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
        "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece45b3dc2007cb8a163bf0598da48361c55d39a69163fa8fd24cf5f"
        "83655d23dca3ad961c62f356208552bb9ed529077096966d670c354e4abc9804f1746c08ca18217c32905e462e36ce3b"
        "e39e772c180e86039b2783a2ec07a28fb5c55df06f4c52c9de2bcbf6955817183995497cea956ae515d2261898fa0510"
        "15728e5a8aaac42dad33170d04507a33a85521abdf1cba64ecfb850458dbef0a8aea71575d060c7db3970f85a6e1e4c7"
        "abf5ae8cdb0933d71e8c94e04a25619dcee3d2261ad2ee6bf12ffa06d98a0864d87602733ec86a64521f2b18177b200c"
        "bbe117577a615d6c770988c0bad946e208e24fa074e5ab3143db5bfce0fd108e4b82d120a92108011a723c12a787e6d7"
        "88719a10bdba5b2699c327186af4e23c1a946834b6150bda2583e9ca2ad44ce8dbbbc2db04de8ef92e8efc141fbecaa6"
        "287c59474e6bc05d99b2964fa090c3a2233ba186515be7ed1f612970cee2d7afb81bdd762170481cd0069127d5b05aa9"
        "93b4ea988d8fddc186ffb7dc90a6c08f4df435c934063199ffffffffffffffff");
    const auto base = RFBBigUInt::fromBigEndian(fromHex(
        "091a2b3c4d5e6f8091a2b3c4d5e6f708192a3b4c5d6e7f90a1b2c3d4e5f60718293a4b5c6d7e8fa0b1c2d3e4f5061728"
        "394a5b6c7d8e9fb0c1d2e3f405162738495a6b7c8d9eafc0d1e2f30415263748596a7b8c9daebfd0e1f2031425364758"
        "697a8b9cadbecfe0f102132435465768798a9bacbdcedff00112233445566778899aabbccddeef001122334455667788"
        "99aabbccddeeff102132435465768798a9bacbdcedfe0f2031425364758697a8b9cadbecfd0e1f30415263748596a7b8"
        "c9daebfc0d1e2f405162738495a6b7c8d9eafb0c1d2e3f5061728394a5b6c7d8e9fa0b1c2d3e4f60718293a4b5c6d7e8"
        "f90a1b2c3d4e5f708192a3b4c5d6e7f8091a2b3c4d5e6f8091a2b3c4d5e6f708192a3b4c5d6e7f90a1b2c3d4e5f60718"
        "293a4b5c6d7e8fa0b1c2d3e4f5061728394a5b6c7d8e9fb0c1d2e3f405162738495a6b7c8d9eafc0d1e2f30415263748"
        "596a7b8c9daebfd0e1f2031425364758697a8b9cadbecfe0f102132435465768798a9bacbdcedff00112233445566778"
        "899aabbccddeef00112233445566778899aabbccddeeff102132435465768798a9bacbdcedfe0f2031425364758697a8"
        "b9cadbecfd0e1f30415263748596a7b8c9daebfc0d1e2f405162738495a6b7c8d9eafb0c1d2e3f5061728394a5b6c7d8"
        "e9fa0b1c2d3e4f60718293a4b5c6d7e8f90a1b2c3d4e5f708192a3b4c5d6e7f8"));
    const auto result =
        RFBBigUInt::modPow(base, RFBBigUInt::fromBigEndian(pattern(64, 5, 2)), RFBBigUInt::fromBigEndian(modulus));
    // The result is smaller than the modulus, so it fits the 512 bytes and the optional holds a
    // value. Comparing the digest spares a 1024-digit constant.
    EXPECT_EQ(RFBAuth::primeFingerprint(*result.bigEndianBytes(512)), "7cc86a1fe726dfc7df4135950e72895dde262a62e1ea58c56567a9453a3d5a57");
}

TEST(RFBTrustedNetworkTest, LocalAndPrivateAddressesOnly) {
    // Spaces around an address, brackets, a zone after % and the IPv4-mapped form are accepted,
    // and the mapped form is judged by the IPv4 address inside.
    for (const char* local : {"192.168.1.20", " 10.0.0.5\n", "[fe80::1%en0]", "::ffff:172.20.0.1", "100.100.0.1",
                              "127.0.0.1", "::1", "fd12::3", "169.254.3.4", "172.16.0.1"}) {
        EXPECT_TRUE(lynt::RFBTrustedNetwork::isLocal(std::string_view(local))) << local;
    }
    for (const char* remote : {"100.128.0.1", "172.32.0.1", "8.8.8.8", "::", "2001:db8::1", "mac.local", "localhost",
                               "", "  ", "::ffff:8.8.8.8", "fec0::1", "[192.168.1.1"}) {
        EXPECT_FALSE(lynt::RFBTrustedNetwork::isLocal(std::string_view(remote))) << remote;
    }
    EXPECT_FALSE(lynt::RFBTrustedNetwork::isLocal(std::nullopt));
    // These are the bytes 192, 168 and 1, a private prefix, but an IPv4 address needs four bytes.
    EXPECT_FALSE(lynt::RFBTrustedNetwork::isLocalIPv4(fromHex("c0a801")));
}

TEST(RFBAuthTest, RandomBytesAndZero) {
    EXPECT_TRUE(RFBAuth::randomBytes(0).empty());
    EXPECT_EQ(RFBAuth::randomBytes(64).size(), 64u);
    Bytes secret = text("hunter2");
    // Overwrites the buffer in place and keeps its length, so seven zero bytes remain.
    RFBAuth::zero(secret);
    EXPECT_EQ(secret, Bytes(7, 0));
    EXPECT_EQ(RFBAuth::pinnedARDGroups().size(), 1u);
    EXPECT_EQ(RFBAuth::pinnedARDGroups()[0].generator, 5);
    // The length is in bytes: 512 x 8 gives a 4096-bit group.
    EXPECT_EQ(RFBAuth::pinnedARDGroups()[0].keyLength, 512);
    EXPECT_EQ(thrown<RFBError>([] { RFBAuth::ecbEncrypt(7, Bytes(16, 0), Bytes(16, 0)); }), RFBError::cryptoFailure());
    // With 15 bytes the buffer is not a whole number of 16-byte blocks. The error is the same
    // general one as above.
    EXPECT_EQ(thrown<RFBError>([] { RFBAuth::ecbEncrypt(0, Bytes(16, 0), Bytes(15, 0)); }), RFBError::cryptoFailure());
}

} // namespace
