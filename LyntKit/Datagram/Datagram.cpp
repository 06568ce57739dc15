#include "LyntKit/Datagram/Datagram.h"

#include "LyntKit/Crypto/RandomBytes.h"

namespace lynt {

Bytes Datagram::newToken() {
    return randomBytes(tokenLength);
}

std::optional<Bytes> Datagram::token(BytesView datagram) {
    if (datagram.size() < overhead) return std::nullopt;
    return Bytes(datagram.begin(), datagram.begin() + tokenLength);
}

} // namespace lynt
