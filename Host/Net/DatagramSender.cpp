/*
 * Seals datagram bodies with one sealer behind a mutex, so that threads sharing it draw from a
 * single sequence.
 */
#include "Host/Net/DatagramSender.h"

#include "LyntKit/Crypto/NoiseError.h"
#include "Platform/Crypto/CryptoError.h"

namespace host {

DatagramSender::DatagramSender(const platform::SecretKey32& key, lynt::BytesView token) : sealer_(key, token) {}

std::vector<lynt::Bytes> DatagramSender::seal(lynt::DatagramKind kind, const std::vector<lynt::Bytes>& bodies) {
    std::vector<lynt::Bytes> sealed;
    sealed.reserve(bodies.size());
    std::lock_guard guard(lock_);
    for (const auto& body : bodies) {
        // The try sits inside the loop, so a body that fails costs only itself and the later ones
        // are still sealed.
        try {
            sealed.push_back(sealer_.seal(kind, body));
        } catch (const lynt::NoiseError&) {
        } catch (const platform::CryptoError&) {
        }
    }
    return sealed;
}

std::uint64_t DatagramSender::nextSequence() const {
    std::lock_guard guard(lock_);
    return sealer_.sequence();
}

} // namespace host
