#pragma once

// The bytes of the connection handshake: the frame markers, the Noise prologue, the CPace
// channel and the JSON payloads of Noise messages 1 and 2.

#include "LyntKit/Channel/HandshakeTypes.h"
#include "Platform/Crypto/SecretBytes.h"
#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace lynt {

namespace HandshakeWire {

inline constexpr std::uint8_t openingByte = 0x4C; // first byte of the device's frame 1
inline constexpr std::uint8_t version = 2;
inline constexpr std::uint8_t messageByte = 0x01;   // a Noise message follows
inline constexpr std::uint8_t rejectionByte = 0x02; // a rejection reason follows

inline constexpr std::size_t sidSize = 16;   // CPace session identifier
inline constexpr std::size_t shareSize = 32; // CPace share

// "lynt handshake v2": the Noise prologue of both modes.
const Bytes& prologue();
// The CPace channel identifier of "lynt pairing v2".
const Bytes& pairChannel();

// The two-byte rejection frame body.
Bytes rejection(Rejection why);

// The Noise pre-shared key of a pairing: SHA-256 of the CPace session key.
platform::SecretBytes psk(const platform::SecretBytes& isk);

// A frame body: the marker bytes, then the Noise message.
Bytes body(std::initializer_list<std::uint8_t> head, BytesView message);

} // namespace HandshakeWire

// Device to host in Noise message 1 when pairing: the CPace session identifier and share.
struct PairStart {
    Bytes sid;   // 16 bytes
    Bytes share; // 32 bytes

    Bytes encoded() const;
    // Throws platform::json::DecodeError.
    static PairStart decode(BytesView json);
};

// Host to device in Noise message 2.
struct HostHello {
    HostIntro host;
    std::optional<Bytes> share; // the host's CPace share when pairing; absent when reconnecting

    Bytes encoded() const;
    static HostHello decode(BytesView json);
};

} // namespace lynt
