/*
 * Answers the two credential logins from bytes already read, so nothing here touches the
 * connection. For the VNC password, the password becomes a DES key that encrypts the challenge.
 * For Apple Remote Desktop, the server's numbers are checked first, then one private exponent
 * gives both the public key to send and the shared secret, whose MD5 digest keys AES over a block
 * with both credentials. Both paths end in ecbEncrypt, which turns cipher errors into RFBError.
 * Matching a group against the pinned list is left to the caller and must happen before
 * ardResponse is called.
 */
#include "LyntKit/VNC/RFBAuth.h"

#include "LyntKit/VNC/RFBBigUInt.h"
#include "LyntKit/VNC/RFBError.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/EcbCipher.h"
#include "Platform/Crypto/Md5.h"
#include "Platform/Crypto/SecretBytes.h"
#include "Platform/Crypto/SecureMemory.h"
#include "Platform/Crypto/SecureRandom.h"

#include <algorithm>

#ifndef LYNT_ARD_PRIME_SHA256
// No default: until the build names the prime of the Macs it talks to, no group is accepted
// and an Apple Remote Desktop login fails with "unpinned group" before credentials are sent.
#define LYNT_ARD_PRIME_SHA256 ""
#endif

namespace lynt::RFBAuth {
namespace {

// Mirrors the bits of one byte, since VNC takes each password byte with its lowest bit first as
// DES key material. The letter a, 0x61 or 01100001, becomes 10000110, which is 0x86.
std::uint8_t reversedBits(std::uint8_t byte) {
    std::uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (byte >> bit & 1) out = std::uint8_t(out | 1 << (7 - bit));
    }
    return out;
}

// Borrows through zero words: a zero word wraps to all ones and the loop goes on, and the first
// nonzero word ends it. The number must not be zero, or every word would wrap; ardResponse checks
// that before the call.
std::vector<std::uint64_t> subtractOne(std::vector<std::uint64_t> limbs) {
    for (auto& limb : limbs) {
        if (limb-- != 0) break;
    }
    return limbs;
}

// Wipes the words of a key-holding number when it goes out of scope.
struct WipedNumber {
    RFBBigUInt value;
    ~WipedNumber() { value.wipe(); }
};

} // namespace

const std::vector<ARDGroup>& pinnedARDGroups() {
    static const std::vector<ARDGroup> groups = {{5, 512, LYNT_ARD_PRIME_SHA256}};
    return groups;
}

Bytes ecbEncrypt(std::uint32_t algorithm, BytesView key, BytesView data) {
    try {
        Bytes out;
        if (algorithm == algorithmDES) {
            out = platform::ecb::desEncrypt(key, data);
        } else if (algorithm == algorithmAES128) {
            out = platform::ecb::aes128Encrypt(key, data);
        } else {
            throw RFBError::cryptoFailure();
        }
        // ECB without padding keeps the length, so another size means the cipher did not do what
        // the protocol needs.
        if (out.size() != data.size()) throw RFBError::cryptoFailure();
        return out;
    } catch (const platform::CryptoError&) {
        throw RFBError::cryptoFailure();
    }
}

Bytes vncResponse(BytesView challenge, BytesView password) {
    if (challenge.size() != 16) throw RFBError::badAuthParameters("challenge length");
    platform::SecretBytes key(8);
    // Passwords shorter than 8 bytes leave zeros at the end of the key: "abc" gives 86 46 C6 and
    // then five zero bytes.
    std::fill(key.data(), key.data() + 8, 0);
    for (std::size_t i = 0; i < std::min<std::size_t>(password.size(), 8); ++i) key.data()[i] = reversedBits(password[i]);
    return ecbEncrypt(algorithmDES, key.view(), challenge);
}

ARDResponse ardResponse(const ARDParameters& parameters, BytesView username, BytesView password,
                        BytesView privateKey, BytesView padding) {
    const std::size_t length = parameters.keyLength();
    // The lower bound also guarantees that prime[0] exists for the check of its top bit below. The
    // generator may be shorter than the prime, but the server key must have exactly its length.
    if (length < std::size_t(minARDKeyLength) || length > std::size_t(maxARDKeyLength) ||
        parameters.serverPublicKey.size() != length || parameters.generator.empty() ||
        parameters.generator.size() > length) {
        throw RFBError::badAuthParameters("lengths");
    }
    // At most 63 bytes, because each 64-byte field also holds a terminating zero.
    if (username.size() > ardFieldLength - 1 || password.size() > ardFieldLength - 1) {
        throw RFBError::credentialsTooLong();
    }
    if (padding.size() != 128 || privateKey.empty() || privateKey.size() > length) {
        throw RFBError::badAuthParameters("client randomness");
    }

    const auto prime = RFBBigUInt::fromBigEndian(parameters.prime);
    const auto generator = RFBBigUInt::fromBigEndian(parameters.generator);
    const auto serverKey = RFBBigUInt::fromBigEndian(parameters.serverPublicKey);
    const RFBBigUInt one(std::vector<std::uint64_t>{1});
    const auto lessThan = [](const RFBBigUInt& a, const RFBBigUInt& b) {
        return RFBBigUInt::compare(a.limbs(), b.limbs(), std::max(a.limbs().size(), b.limbs().size())) < 0;
    };
    // Both values strictly between 1 and p - 1: 0, 1 and p - 1 would give a guessable secret.
    const auto inRange = [&](const RFBBigUInt& value, const RFBBigUInt& primeLessOne) {
        return lessThan(one, value) && lessThan(value, primeLessOne);
    };
    // The top bit must be set so that the prime really has as many bits as its length claims. It
    // must be odd because modPow works only with an odd modulus.
    if ((parameters.prime[0] & 0x80) == 0 || prime.isZero() || (prime.limbs()[0] & 1) == 0) {
        throw RFBError::badAuthParameters("values");
    }
    const RFBBigUInt primeLessOne(subtractOne(prime.limbs()));
    if (!inRange(generator, primeLessOne) || !inRange(serverKey, primeLessOne)) {
        throw RFBError::badAuthParameters("values");
    }

    WipedNumber exponent{RFBBigUInt::fromBigEndian(privateKey)};
    std::optional<Bytes> publicKey;
    platform::SecretBytes shared;
    try {
        // Padded on the left to the prime's length, as the server expects a field of fixed size.
        publicKey = RFBBigUInt::modPow(generator, exponent.value, prime).bigEndianBytes(length);
        if (!publicKey) throw RFBError::cryptoFailure();
        WipedNumber secret{RFBBigUInt::modPow(serverKey, exponent.value, prime)};
        auto secretBytes = secret.value.bigEndianBytes(length);
        if (!secretBytes) throw RFBError::cryptoFailure();
        shared = platform::SecretBytes::adopt(*secretBytes);
    } catch (const RFBBigUInt::ModPowError&) {
        throw RFBError::cryptoFailure();
    }

    // The hash covers the secret at full key length, leading zeros included. Dropping them would
    // give a different key from the server's whenever the secret happens to start with a zero
    // byte. The 16-byte digest is exactly an AES-128 key.
    auto digest = platform::md5(shared.view());
    platform::SecretBytes key(digest);
    platform::secureWipe(digest);
    // The block starts as random bytes and the credentials are written over it. A user name of 5
    // bytes fills 0 to 4, byte 5 is its zero, and 6 to 63 stay random; the password starts at 64
    // in the same way.
    platform::SecretBytes block(padding);
    std::copy(username.begin(), username.end(), block.data());
    block.data()[username.size()] = 0;
    std::copy(password.begin(), password.end(), block.data() + ardFieldLength);
    block.data()[ardFieldLength + password.size()] = 0;
    return ARDResponse{ecbEncrypt(algorithmAES128, key.view(), block.view()), std::move(*publicKey)};
}

std::string primeFingerprint(BytesView prime) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto digest = platform::sha256(prime);
    std::string out;
    out.reserve(64);
    // The high half of each byte comes first, so 0xAF reads "af". Fingerprints are compared as
    // plain strings, so a pinned value must be in lower case too.
    for (const auto byte : digest) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    }
    return out;
}

Bytes randomBytes(std::size_t count) {
    if (count == 0) return {};
    return platform::secureRandomBytes(count);
}

void zero(Bytes& bytes) {
    platform::secureWipe(bytes);
}

} // namespace lynt::RFBAuth
