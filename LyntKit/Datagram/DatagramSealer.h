#pragma once

#include "LyntKit/Crypto/DatagramCipher.h"
#include "LyntKit/Datagram/DatagramKind.h"
#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Foundation/Bytes.h"

#include <cstdint>

namespace lynt {

// Seals one sender's datagrams with consecutive sequence numbers from 0. Not synchronised: the
// owner serialises calls.
class DatagramSealer {
public:
    // The key of the sending direction; the token must be Datagram::tokenLength bytes
    // (std::invalid_argument otherwise).
    DatagramSealer(const platform::SecretKey32& key, BytesView token);

    // One whole datagram. Throws the cipher's error, leaving the sequence unused, and
    // NoiseError::nonceExhausted once the last sequence number is reached: the counter never
    // wraps, because a repeated number would repeat an AES-GCM nonce under the same key.
    Bytes seal(DatagramKind kind, BytesView payload);

    const Bytes& token() const { return token_; }
    // The sequence of the next datagram.
    std::uint64_t sequence() const { return sequence_; }

private:
    friend struct DatagramSealerTesting;

    Bytes token_;
    DatagramCipher cipher_;
    std::uint64_t sequence_ = 0;
};

} // namespace lynt
