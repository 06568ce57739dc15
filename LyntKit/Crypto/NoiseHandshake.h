#pragma once

#include "LyntKit/Crypto/CipherState.h"
#include "LyntKit/Crypto/DatagramKeys.h"
#include "LyntKit/Crypto/SymmetricState.h"
#include "Platform/Crypto/SecretBytes.h"
#include "Platform/Crypto/X25519.h"
#include "Platform/Foundation/Bytes.h"

#include <functional>
#include <optional>
#include <string_view>

namespace lynt {

// One Noise_XX_25519_AESGCM_SHA256 or Noise_XXpsk3_25519_AESGCM_SHA256 handshake, either role.
// The initiator calls writeMessage1, readMessage2, writeMessage3; the responder readMessage1,
// writeMessage2, readMessage3. Any call out of turn throws NoiseError::wrongState. A failed call
// leaves the handshake dead: its owner drops it.
class NoiseHandshake {
public:
    enum class Role { initiator, responder };

    static constexpr std::string_view protocolName = "Noise_XX_25519_AESGCM_SHA256";
    static constexpr std::string_view pskProtocolName = "Noise_XXpsk3_25519_AESGCM_SHA256";
    static constexpr std::string_view datagramKeyLabel = "lynt datagrams v2";
    static constexpr std::size_t dhLength = 32;
    static constexpr std::size_t tagLength = CipherState::tagSize;

    // Where ephemeral keys come from; fresh random keys unless a test supplies its own.
    using EphemeralSource = std::function<platform::X25519PrivateKey()>;

    NoiseHandshake(Role role, platform::X25519PrivateKey staticKey, BytesView prologue, bool usesPSK,
                   EphemeralSource ephemerals = {});
    NoiseHandshake(const NoiseHandshake&) = delete;
    NoiseHandshake& operator=(const NoiseHandshake&) = delete;
    NoiseHandshake(NoiseHandshake&&) = default;
    NoiseHandshake& operator=(NoiseHandshake&&) = default;

    // Errors: NoiseError::wrongState out of turn or below the fixed part of a message (32, 80 and
    // 48 bytes); badMessage for an encrypted part shorter than its tag or a low-order peer key;
    // decryptFailed when a part does not authenticate; missingPSK at message 3 without a PSK.
    Bytes writeMessage1(BytesView payload);
    Bytes readMessage1(BytesView message);
    Bytes writeMessage2(BytesView payload);
    Bytes readMessage2(BytesView message);

    struct Written {
        Bytes message;
        CipherState send;
        CipherState receive;
    };
    struct Read {
        Bytes payload;
        CipherState send;
        CipherState receive;
    };
    Written writeMessage3(BytesView payload);
    Read readMessage3(BytesView message);

    // The two datagram keys; only after message 3.
    DatagramKeys datagramKeys() const;

    const platform::Sha256Digest& handshakeHash() const { return state_.hash(); }
    const std::optional<platform::SecretBytes>& psk() const { return psk_; }
    void setPSK(platform::SecretBytes psk) { psk_ = std::move(psk); }
    // The peer's static key, stored as soon as it decrypts: after a failed readMessage3 (a wrong
    // PSK fails only at the payload) it is present but not authenticated.
    const std::optional<platform::X25519PublicKey>& remoteStatic() const { return remoteStatic_; }
    bool usesPSK() const { return usesPSK_; }
    Role role() const { return role_; }

private:
    void require(Role role, int step) const;
    void makeEphemeral();
    void mixEphemeral(BytesView publicKey);
    void mixPSK();
    platform::SecretKey32 dh(const platform::X25519PrivateKey& key, BytesView publicKey) const;
    static platform::X25519PublicKey publicKeyFrom(BytesView bytes);

    Role role_;
    bool usesPSK_;
    std::optional<platform::SecretBytes> psk_;
    std::optional<platform::X25519PublicKey> remoteStatic_;
    SymmetricState state_;
    platform::X25519PrivateKey staticKey_;
    std::optional<platform::X25519PrivateKey> ephemeral_;
    std::optional<platform::X25519PublicKey> remoteEphemeral_;
    int step_ = 0;
    EphemeralSource ephemerals_;
};

} // namespace lynt
