#include "LyntKit/Channel/HandshakeWire.h"

#include "LyntKit/Crypto/CPace.h"
#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/SecureMemory.h"

namespace lynt {

namespace HandshakeWire {

const Bytes& prologue() {
    static const Bytes bytes = [] {
        const auto text = platform::asBytes("lynt handshake v2");
        return Bytes(text.begin(), text.end());
    }();
    return bytes;
}

const Bytes& pairChannel() {
    static const Bytes bytes = CPace::channel({"lynt pairing v2"});
    return bytes;
}

Bytes rejection(Rejection why) {
    return Bytes{rejectionByte, rawValue(why)};
}

platform::SecretBytes psk(const platform::SecretBytes& isk) {
    platform::Sha256Digest digest = platform::sha256(isk.view());
    platform::SecretBytes key(digest);
    platform::secureWipe(digest);
    return key;
}

Bytes body(std::initializer_list<std::uint8_t> head, BytesView message) {
    Bytes out;
    out.reserve(head.size() + message.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

} // namespace HandshakeWire

Bytes PairStart::encoded() const {
    platform::json::ObjectWriter out;
    out.bytes("sid", sid).bytes("share", share);
    return out.encoded();
}

PairStart PairStart::decode(BytesView json) {
    return platform::json::decode(json, [](const platform::json::Value& root) {
        const auto object = root.object();
        return PairStart{object.bytes("sid"), object.bytes("share")};
    });
}

Bytes HostHello::encoded() const {
    platform::json::ObjectWriter out;
    out.object("host", host.toJson());
    if (share) out.bytes("share", *share);
    return out.encoded();
}

HostHello HostHello::decode(BytesView json) {
    return platform::json::decode(json, [](const platform::json::Value& root) {
        const auto object = root.object();
        return HostHello{HostIntro::fromJson(object.object("host")), object.optionalBytes("share")};
    });
}

} // namespace lynt
