#include "LyntKit/Datagram/DatagramOpener.h"

#include "LyntKit/Crypto/NoiseError.h"
#include "LyntKit/Datagram/Datagram.h"

#include <algorithm>
#include <stdexcept>

namespace lynt {

DatagramOpener::DatagramOpener(const platform::SecretKey32& key, BytesView token)
    : token_(token.begin(), token.end()), cipher_(key) {
    if (token_.size() != Datagram::tokenLength) {
        throw std::invalid_argument("a datagram token is 8 bytes");
    }
}

std::optional<DatagramOpener::Opened> DatagramOpener::open(BytesView datagram) {
    if (datagram.size() < Datagram::overhead) return std::nullopt;
    const BytesView token = datagram.first(Datagram::tokenLength);
    if (!std::equal(token.begin(), token.end(), token_.begin(), token_.end())) return std::nullopt;

    DatagramCipher::Opened opened;
    try {
        opened = cipher_.open(datagram.subspan(Datagram::tokenLength), token);
    } catch (const NoiseError&) {
        return std::nullopt;
    }
    if (opened.plaintext.empty()) return std::nullopt;
    const auto kind = datagramKind(opened.plaintext.front());
    if (!kind) return std::nullopt;
    if (!window_.accept(opened.sequence)) return std::nullopt;

    opened.plaintext.erase(opened.plaintext.begin());
    return Opened{*kind, std::move(opened.plaintext), opened.sequence};
}

} // namespace lynt
