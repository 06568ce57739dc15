#pragma once

#include "Platform/Crypto/AesGcm.h"
#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Foundation/Bytes.h"

#include <array>
#include <cstdint>
#include <span>

namespace lynt {

// Seals one direction of a session's media datagrams with AES-256-GCM. The body is the 8-byte
// big-endian sequence, the ciphertext and the tag; the sequence is the nonce, and the caller's
// header (sent in front of the body) is authenticated with it. Every sequence number must be
// used at most once per key. Keeps the expanded key, so an instance is used by one thread at a time.
class DatagramCipher {
public:
    static constexpr std::size_t sequenceSize = 8;
    static constexpr std::size_t overhead = sequenceSize + platform::AesGcm::tagSize; // 24

    explicit DatagramCipher(const platform::SecretKey32& key);
    // Throws platform::CryptoError unless the key is 32 bytes.
    explicit DatagramCipher(BytesView key);

    static std::array<std::uint8_t, sequenceSize> bytes(std::uint64_t value);

    Bytes seal(BytesView plaintext, std::uint64_t sequence, BytesView header);
    // The same into out, exactly plaintext.size() + overhead bytes.
    void seal(BytesView plaintext, std::uint64_t sequence, BytesView header, std::span<std::uint8_t> out);

    struct Opened {
        std::uint64_t sequence;
        Bytes plaintext;
    };
    // Throws NoiseError::badMessage below 24 bytes and NoiseError::decryptFailed for anything that
    // does not authenticate. Keeps no state: replays are the caller's ReplayWindow's business.
    Opened open(BytesView datagram, BytesView header);

private:
    platform::AesGcm cipher_;
};

} // namespace lynt
