#include "LyntKit/Datagram/DatagramSealer.h"

#include "LyntKit/Crypto/NoiseError.h"
#include "LyntKit/Datagram/Datagram.h"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>

namespace lynt {

DatagramSealer::DatagramSealer(const platform::SecretKey32& key, BytesView token)
    : token_(token.begin(), token.end()), cipher_(key) {
    if (token_.size() != Datagram::tokenLength) {
        throw std::invalid_argument("a datagram token is 8 bytes");
    }
}

Bytes DatagramSealer::seal(DatagramKind kind, BytesView payload) {
    // The top value stays unused: sealing with it would leave no number for the next datagram.
    if (sequence_ == std::numeric_limits<std::uint64_t>::max()) {
        throw NoiseError::nonceExhausted;
    }
    Bytes body;
    body.reserve(1 + payload.size());
    body.push_back(static_cast<std::uint8_t>(kind));
    body.insert(body.end(), payload.begin(), payload.end());

    Bytes datagram(Datagram::tokenLength + body.size() + DatagramCipher::overhead);
    std::copy(token_.begin(), token_.end(), datagram.begin());
    cipher_.seal(body, sequence_, token_, std::span(datagram).subspan(Datagram::tokenLength));
    ++sequence_;
    return datagram;
}

} // namespace lynt
