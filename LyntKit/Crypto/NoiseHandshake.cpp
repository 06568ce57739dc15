/*
 * Runs the three messages of a Noise XX handshake, with an optional pre-shared key mixed into the
 * third. The initiator calls writeMessage1, readMessage2 and writeMessage3; the responder calls
 * the matching counterparts. Every step feeds the shared symmetric state, so writer and reader
 * must mix the same values in the same order or the next authenticated decryption fails. After
 * message 3 the state is split into two transport ciphers, and datagramKeys() becomes available.
 */
#include "LyntKit/Crypto/NoiseHandshake.h"

#include "LyntKit/Crypto/NoiseError.h"
#include "LyntKit/Crypto/NoiseKDF.h"

#include <algorithm>

namespace lynt {
namespace {

constexpr std::size_t encryptedStaticLength = NoiseHandshake::dhLength + NoiseHandshake::tagLength; // 48

Bytes concat(std::initializer_list<BytesView> parts) {
    std::size_t size = 0;
    for (BytesView part : parts) {
        size += part.size();
    }
    Bytes out;
    out.reserve(size);
    for (BytesView part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

} // namespace

NoiseHandshake::NoiseHandshake(Role role, platform::X25519PrivateKey staticKey, BytesView prologue, bool usesPSK,
                               EphemeralSource ephemerals)
    : role_(role),
      usesPSK_(usesPSK),
      state_(usesPSK ? pskProtocolName : protocolName),
      staticKey_(std::move(staticKey)),
      ephemerals_(ephemerals ? std::move(ephemerals) : EphemeralSource(&platform::X25519PrivateKey::generate)) {
    // Both sides must pass the same prologue: it enters the transcript hash without being sent, so
    // a mismatch shows up as a failed decryption.
    state_.mixHash(prologue);
}

void NoiseHandshake::require(Role role, int step) const {
    // step_ counts the messages completed, from 0 to 3, so repeated, skipped or wrong-role calls
    // are rejected before they touch the state.
    if (role_ != role || step_ != step) {
        throw NoiseError::wrongState;
    }
}

void NoiseHandshake::makeEphemeral() {
    ephemeral_ = ephemerals_();
    mixEphemeral(ephemeral_->publicKey());
}

void NoiseHandshake::mixEphemeral(BytesView publicKey) {
    state_.mixHash(publicKey);
    // With a pre-shared key, Noise also mixes each ephemeral public key into the chaining key, so
    // that encryption keys depend on fresh randomness. Both sides must therefore agree on
    // usesPSK_.
    if (usesPSK_) {
        state_.mixKey(publicKey);
    }
}

void NoiseHandshake::mixPSK() {
    if (!usesPSK_) {
        return;
    }
    // A missing key surfaces only in message 3, the one place where mixPSK() is called.
    if (!psk_) {
        throw NoiseError::missingPSK;
    }
    state_.mixKeyAndHash(psk_->view());
}

platform::SecretKey32 NoiseHandshake::dh(const platform::X25519PrivateKey& key, BytesView publicKey) const {
    std::optional<platform::SecretKey32> secret = key.sharedSecret(publicKey);
    // No secret results from a low-order public key, so this is reported as the peer's bad
    // message.
    if (!secret) {
        throw NoiseError::badMessage;
    }
    return *secret;
}

platform::X25519PublicKey NoiseHandshake::publicKeyFrom(BytesView bytes) {
    platform::X25519PublicKey key{};
    // Copies 32 bytes without checking, so callers must pass at least that many.
    std::copy_n(bytes.begin(), key.size(), key.begin());
    return key;
}

// -> e
Bytes NoiseHandshake::writeMessage1(BytesView payload) {
    require(Role::initiator, 0);
    makeEphemeral();
    // Without a pre-shared key no cipher key exists yet, so this payload travels in the clear;
    // with one, mixing the ephemeral has already set a key.
    const Bytes encrypted = state_.encryptAndHash(payload);
    step_ = 1;
    return concat({ephemeral_->publicKey(), encrypted});
}

Bytes NoiseHandshake::readMessage1(BytesView message) {
    require(Role::responder, 0);
    if (message.size() < dhLength) {
        throw NoiseError::wrongState;
    }
    remoteEphemeral_ = publicKeyFrom(message.first(dhLength));
    mixEphemeral(*remoteEphemeral_);
    Bytes payload = state_.decryptAndHash(message.subspan(dhLength));
    step_ = 1;
    return payload;
}

// <- e, ee, s, es
Bytes NoiseHandshake::writeMessage2(BytesView payload) {
    require(Role::responder, 1);
    if (!remoteEphemeral_) {
        throw NoiseError::wrongState;
    }
    makeEphemeral();
    // The ee secret gives the key under which the static key below is encrypted, so this must come
    // first.
    state_.mixKey(dh(*ephemeral_, *remoteEphemeral_).view());
    const Bytes encryptedStatic = state_.encryptAndHash(staticKey_.publicKey());
    // The es secret: the responder uses its static key here, while readMessage2 reaches the same
    // value from its ephemeral key and the received static key.
    state_.mixKey(dh(staticKey_, *remoteEphemeral_).view());
    const Bytes encryptedPayload = state_.encryptAndHash(payload);
    step_ = 2;
    return concat({ephemeral_->publicKey(), encryptedStatic, encryptedPayload});
}

Bytes NoiseHandshake::readMessage2(BytesView message) {
    require(Role::initiator, 1);
    // At least 80 bytes: the 32-byte ephemeral key and the 48-byte encrypted static key. The rest
    // is the encrypted payload.
    if (!ephemeral_ || message.size() < dhLength + encryptedStaticLength) {
        throw NoiseError::wrongState;
    }
    remoteEphemeral_ = publicKeyFrom(message.first(dhLength));
    mixEphemeral(*remoteEphemeral_);
    state_.mixKey(dh(*ephemeral_, *remoteEphemeral_).view());
    // The 48 bytes decrypt to exactly the 32 that publicKeyFrom() needs; a failed tag throws
    // before remoteStatic_ is set.
    remoteStatic_ = publicKeyFrom(state_.decryptAndHash(message.subspan(dhLength, encryptedStaticLength)));
    state_.mixKey(dh(*ephemeral_, *remoteStatic_).view());
    Bytes payload = state_.decryptAndHash(message.subspan(dhLength + encryptedStaticLength));
    step_ = 2;
    return payload;
}

// -> s, se (, psk)
NoiseHandshake::Written NoiseHandshake::writeMessage3(BytesView payload) {
    require(Role::initiator, 2);
    if (!remoteEphemeral_) {
        throw NoiseError::wrongState;
    }
    const Bytes encryptedStatic = state_.encryptAndHash(staticKey_.publicKey());
    // The se secret: own static key with the peer's ephemeral here, own ephemeral with the peer's
    // static in readMessage3.
    state_.mixKey(dh(staticKey_, *remoteEphemeral_).view());
    // Mixed in before the payload is encrypted, so the payload's tag also proves knowledge of the
    // pre-shared key.
    mixPSK();
    const Bytes encryptedPayload = state_.encryptAndHash(payload);
    step_ = 3;
    auto [first, second] = state_.split();
    // No later step needs the ephemeral key, and dropping it supports forward secrecy.
    ephemeral_.reset();
    return {concat({encryptedStatic, encryptedPayload}), std::move(first), std::move(second)};
}

NoiseHandshake::Read NoiseHandshake::readMessage3(BytesView message) {
    require(Role::responder, 2);
    if (!ephemeral_ || message.size() < encryptedStaticLength) {
        throw NoiseError::wrongState;
    }
    remoteStatic_ = publicKeyFrom(state_.decryptAndHash(message.first(encryptedStaticLength)));
    state_.mixKey(dh(*ephemeral_, *remoteStatic_).view());
    mixPSK();
    Bytes payload = state_.decryptAndHash(message.subspan(encryptedStaticLength));
    step_ = 3;
    auto [first, second] = state_.split();
    ephemeral_.reset();
    // Swapped relative to writeMessage3: in Noise the first cipher carries initiator-to-responder
    // traffic, so what one side sends with, the other receives with.
    return {std::move(payload), std::move(second), std::move(first)};
}

DatagramKeys NoiseHandshake::datagramKeys() const {
    // Only after message 3 is the chaining key final and equal on both sides.
    if (step_ != 3) {
        throw NoiseError::wrongState;
    }
    // The order of the two outputs is part of the protocol: the first is for data the responder
    // sends, whichever role calls this.
    auto [fromResponder, fromInitiator] =
        NoiseKDF::hkdf2(state_.chainingKey().view(), platform::asBytes(datagramKeyLabel));
    return {fromResponder, fromInitiator};
}

} // namespace lynt
