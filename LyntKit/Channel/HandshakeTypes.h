#pragma once

// The values both ends of the connection handshake exchange and agree on.

#include "LyntKit/Crypto/CipherState.h"
#include "LyntKit/Crypto/DatagramKeys.h"
#include "LyntKit/Wire/WireEnum.h"
#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/X25519.h"
#include "Platform/Foundation/Json.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace lynt {

enum class HandshakeMode : std::uint8_t { pair = 1, reconnect = 2 };
template <>
struct WireEnumRange<HandshakeMode> {
    static constexpr HandshakeMode first = HandshakeMode::pair;
    static constexpr HandshakeMode last = HandshakeMode::reconnect;
};

// Why the host refused a handshake: the second byte of its two-byte rejection.
enum class Rejection : std::uint8_t { versionMismatch = 1, pairingClosed = 2, wrongCode = 3, malformed = 4 };
template <>
struct WireEnumRange<Rejection> {
    static constexpr Rejection first = Rejection::versionMismatch;
    static constexpr Rejection last = Rejection::malformed;
};

// How a handshake failed on the device: refused by the host, a host the device does not trust,
// or anything the device could not parse or check.
class HandshakeError : public std::exception {
public:
    enum class Kind { rejected, unknownHost, malformed };

    static HandshakeError rejected(Rejection why) { return HandshakeError(Kind::rejected, why); }
    static HandshakeError unknownHost() { return HandshakeError(Kind::unknownHost); }
    static HandshakeError malformed() { return HandshakeError(Kind::malformed); }

    Kind kind() const { return kind_; }
    // Set for rejected only.
    std::optional<Rejection> rejection() const { return rejection_; }

    // "rejected(wrongCode)", "unknownHost", "malformed"
    const char* what() const noexcept override;

    friend bool operator==(const HandshakeError& a, const HandshakeError& b) {
        return a.kind_ == b.kind_ && a.rejection_ == b.rejection_;
    }

private:
    explicit HandshakeError(Kind kind, std::optional<Rejection> why = std::nullopt) : kind_(kind), rejection_(why) {}

    Kind kind_;
    std::optional<Rejection> rejection_;
};

// What an open pairing window hands to one pairing attempt: its current code and which of the
// window's codes that is.
struct PairingTicket {
    std::string code;
    std::int64_t generation = 0;

    friend bool operator==(const PairingTicket&, const PairingTicket&) = default;
};

// The host's identity as the device learns it in the handshake.
struct HostIntro {
    std::string hostID;
    std::string hostName;

    platform::json::ObjectWriter toJson() const;
    // Unknown keys are ignored; a missing one throws platform::json::DecodeError.
    static HostIntro fromJson(const platform::json::Object& object);

    friend bool operator==(const HostIntro&, const HostIntro&) = default;
};

// The device's identity as the host learns it in the handshake.
struct DeviceIntro {
    std::string deviceID;
    std::string deviceName;
    std::string deviceKind;

    platform::json::ObjectWriter toJson() const;
    static DeviceIntro fromJson(const platform::json::Object& object);

    friend bool operator==(const DeviceIntro&, const DeviceIntro&) = default;
};

// The authenticated other end of a channel.
struct SecurePeer {
    HandshakeMode mode = HandshakeMode::reconnect;
    platform::X25519PublicKey staticKey{}; // the peer's static public key
    DatagramKeys datagramKeys;
    platform::Sha256Digest handshakeHash{}; // equal on both ends
    std::optional<HostIntro> host;          // on the device: the host's identity
    std::optional<DeviceIntro> device;      // on the host: the device's identity

    friend bool operator==(const SecurePeer&, const SecurePeer&) = default;
};

// What either handshake role yields: the peer and this party's two transport cipher states.
struct HandshakeResult {
    SecurePeer peer;
    CipherState send;
    CipherState receive;
};

} // namespace lynt
