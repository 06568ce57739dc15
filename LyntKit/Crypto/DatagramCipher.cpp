/*
 * Seals and opens self-describing datagrams: each carries its own sequence number, so they can be
 * opened in any order and after losses. seal() writes the sequence in front of the ciphertext, and
 * open() reads it back to rebuild the nonce. Both authenticate the caller's header followed by the
 * sequence bytes, so the two sides must agree on that order.
 */
#include "LyntKit/Crypto/DatagramCipher.h"

#include "LyntKit/Crypto/CipherState.h"
#include "LyntKit/Crypto/NoiseError.h"
#include "Platform/Crypto/CryptoError.h"

#include <algorithm>

namespace lynt {

DatagramCipher::DatagramCipher(const platform::SecretKey32& key) : cipher_(key) {}
DatagramCipher::DatagramCipher(BytesView key) : cipher_(key) {}

std::array<std::uint8_t, DatagramCipher::sequenceSize> DatagramCipher::bytes(std::uint64_t value) {
    std::array<std::uint8_t, sequenceSize> out{};
    for (std::size_t i = 0; i < sequenceSize; ++i) {
        // Sequence 258 (0x0102) gives six zero bytes, then 1 and 2.
        out[sequenceSize - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return out;
}

Bytes DatagramCipher::seal(BytesView plaintext, std::uint64_t sequence, BytesView header) {
    Bytes out(plaintext.size() + overhead);
    seal(plaintext, sequence, header, out);
    return out;
}

void DatagramCipher::seal(BytesView plaintext, std::uint64_t sequence, BytesView header, std::span<std::uint8_t> out) {
    if (out.size() != plaintext.size() + overhead) {
        throw platform::CryptoError("datagram output buffer has the wrong size");
    }
    const auto s8 = bytes(sequence);
    std::copy(s8.begin(), s8.end(), out.begin());
    cipher_.seal(CipherState::nonce(sequence), plaintext, {header, s8}, out.subspan(sequenceSize));
}

DatagramCipher::Opened DatagramCipher::open(BytesView datagram, BytesView header) {
    if (datagram.size() < overhead) {
        throw NoiseError::badMessage;
    }
    std::uint64_t sequence = 0;
    for (std::size_t i = 0; i < sequenceSize; ++i) {
        // Rebuilds the number that bytes() wrote, most significant byte first.
        sequence = sequence << 8 | datagram[i];
    }
    // The size check above keeps this subtraction from wrapping; a datagram of exactly 24 bytes
    // has an empty plaintext.
    Opened opened{sequence, Bytes(datagram.size() - overhead)};
    bool authentic = false;
    try {
        // The sequence is still unverified here. It serves as nonce and associated data, so a
        // changed one fails authentication.
        authentic = cipher_.open(CipherState::nonce(sequence), datagram.subspan(sequenceSize),
                                 {header, datagram.first(sequenceSize)}, opened.plaintext);
    } catch (const platform::CryptoError&) {
        authentic = false;
    }
    if (!authentic) {
        throw NoiseError::decryptFailed;
    }
    return opened;
}

} // namespace lynt
