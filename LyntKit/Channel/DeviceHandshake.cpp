#include "LyntKit/Channel/DeviceHandshake.h"

#include "LyntKit/Channel/HandshakeWire.h"
#include "LyntKit/Crypto/RandomBytes.h"

namespace lynt {

namespace {

HandshakeMode modeOf(const DeviceHandshake::Mode& mode) {
    return std::holds_alternative<DeviceHandshake::Pair>(mode) ? HandshakeMode::pair : HandshakeMode::reconnect;
}

} // namespace

DeviceHandshake::DeviceHandshake(platform::X25519PrivateKey staticKey, DeviceIntro intro, Mode mode)
    : handshakeMode_(modeOf(mode)),
      noise_(NoiseHandshake::Role::initiator, std::move(staticKey), HandshakeWire::prologue(),
             handshakeMode_ == HandshakeMode::pair),
      intro_(std::move(intro)), mode_(std::move(mode)) {}

Bytes DeviceHandshake::start() {
    Bytes payload;
    if (const auto* pair = std::get_if<Pair>(&mode_)) {
        sid_ = randomBytes(HandshakeWire::sidSize);
        cpace_.emplace(pair->code, HandshakeWire::pairChannel(), sid_);
        const auto& share = cpace_->share();
        payload = PairStart{sid_, Bytes(share.begin(), share.end())}.encoded();
    }
    const Bytes message1 = noise_.writeMessage1(payload);
    return HandshakeWire::body({HandshakeWire::openingByte, HandshakeWire::version, rawValue(handshakeMode_)},
                               message1);
}

DeviceHandshake::Finished DeviceHandshake::finish(BytesView reply) {
    if (reply.empty()) throw HandshakeError::malformed();
    if (reply[0] == HandshakeWire::rejectionByte) throw HandshakeError::rejected(rejection(reply));
    if (reply[0] != HandshakeWire::messageByte) throw HandshakeError::malformed();

    Bytes payload;
    try {
        payload = noise_.readMessage2(reply.subspan(1));
    } catch (const std::exception&) {
        throw HandshakeError::malformed();
    }
    std::optional<HostHello> hello;
    try {
        hello = HostHello::decode(payload);
    } catch (const std::exception&) {
        throw HandshakeError::malformed();
    }
    if (!noise_.remoteStatic()) throw HandshakeError::malformed();
    const platform::X25519PublicKey hostKey = *noise_.remoteStatic();

    if (handshakeMode_ == HandshakeMode::pair) {
        if (!cpace_ || !hello->share || hello->share->size() != HandshakeWire::shareSize) throw HandshakeError::malformed();
        const auto& own = cpace_->share();
        const platform::SecretBytes isk = cpace_->sessionKey(*hello->share, sid_, own, *hello->share);
        noise_.setPSK(HandshakeWire::psk(isk));
    } else {
        const auto& verify = std::get<Reconnect>(mode_).verify;
        if (!verify || !verify(hello->host, hostKey)) throw HandshakeError::unknownHost();
    }

    auto written = noise_.writeMessage3(intro_.toJson().encoded());
    DatagramKeys keys = noise_.datagramKeys();

    Finished finished{HandshakeWire::body({HandshakeWire::messageByte}, written.message), {}};
    finished.result.peer = SecurePeer{handshakeMode_, hostKey, std::move(keys), noise_.handshakeHash(),
                                      std::move(hello->host), std::nullopt};
    finished.result.send = std::move(written.send);
    finished.result.receive = std::move(written.receive);
    return finished;
}

Rejection DeviceHandshake::rejection(BytesView body) {
    if (body.size() < 2) return Rejection::malformed;
    return fromRaw<Rejection>(body[1]).value_or(Rejection::malformed);
}

} // namespace lynt
