#include "LyntKit/Channel/HostHandshake.h"

#include "LyntKit/Channel/HandshakeWire.h"
#include "LyntKit/Crypto/CPace.h"
#include "LyntKit/Crypto/NoiseError.h"

namespace lynt {

namespace {

HostHandshake::Reject reject(Rejection why) {
    return HostHandshake::Reject{HandshakeWire::rejection(why), why};
}

struct LengthError : std::exception {};

} // namespace

HostHandshake::HostHandshake(platform::X25519PrivateKey staticKey, HostIntro intro, AdmitPairing admitPairing)
    : staticKey_(std::move(staticKey)), intro_(std::move(intro)), admitPairing_(std::move(admitPairing)) {}

HostHandshake::Outcome HostHandshake::receiveFirst(BytesView body) {
    if (body.size() < 4 || body[0] != HandshakeWire::openingByte) return reject(Rejection::malformed);
    if (body[1] != HandshakeWire::version) return reject(Rejection::versionMismatch);
    switch (body[2]) {
    case rawValue(HandshakeMode::pair):
        mode_ = HandshakeMode::pair;
        ticket_ = admitPairing_ ? admitPairing_() : std::nullopt;
        if (!ticket_) return reject(Rejection::pairingClosed);
        break;
    case rawValue(HandshakeMode::reconnect):
        mode_ = HandshakeMode::reconnect;
        break;
    default:
        return reject(Rejection::malformed);
    }
    try {
        return Reply{answerFirst(body.subspan(3))};
    } catch (const std::exception&) {
        return reject(Rejection::malformed);
    }
}

Bytes HostHandshake::answerFirst(BytesView message1) {
    const bool pairing = mode_ == HandshakeMode::pair;
    noise_.emplace(NoiseHandshake::Role::responder, staticKey_, HandshakeWire::prologue(), pairing);
    const Bytes payload = noise_->readMessage1(message1);

    HostHello hello{intro_, std::nullopt};
    if (pairing) {
        const PairStart start = PairStart::decode(payload);
        if (start.sid.size() != HandshakeWire::sidSize || start.share.size() != HandshakeWire::shareSize) throw LengthError();
        const CPace cpace(ticket_->code, HandshakeWire::pairChannel(), start.sid);
        const auto& own = cpace.share();
        const platform::SecretBytes isk = cpace.sessionKey(start.share, start.sid, start.share, own);
        noise_->setPSK(HandshakeWire::psk(isk));
        hello.share = Bytes(own.begin(), own.end());
    }
    const Bytes message2 = noise_->writeMessage2(hello.encoded());
    return HandshakeWire::body({HandshakeWire::messageByte}, message2);
}

HostHandshake::Outcome HostHandshake::receiveFinal(BytesView body) {
    if (!noise_ || body.empty() || body[0] != HandshakeWire::messageByte) return reject(Rejection::malformed);
    try {
        auto read = noise_->readMessage3(body.subspan(1));
        DeviceIntro intro = platform::json::decode(BytesView(read.payload), [](const platform::json::Value& root) {
            return DeviceIntro::fromJson(root.object());
        });
        if (!noise_->remoteStatic()) return reject(Rejection::malformed);
        DatagramKeys keys = noise_->datagramKeys();
        SecurePeer peer{mode_, *noise_->remoteStatic(), std::move(keys), noise_->handshakeHash(), std::nullopt,
                        std::move(intro)};
        return Done{HandshakeResult{std::move(peer), std::move(read.send), std::move(read.receive)}};
    } catch (const NoiseError& error) {
        // With a wrong code the two sides' pre-shared keys differ, so message 3 does not decrypt.
        if (error == NoiseError::decryptFailed && mode_ == HandshakeMode::pair) return reject(Rejection::wrongCode);
        return reject(Rejection::malformed);
    } catch (const std::exception&) {
        return reject(Rejection::malformed);
    }
}

} // namespace lynt
