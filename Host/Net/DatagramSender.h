#pragma once

#include "LyntKit/Datagram/DatagramKind.h"
#include "LyntKit/Datagram/DatagramSealer.h"
#include "Platform/Crypto/SecretKey32.h"
#include "Platform/Foundation/Bytes.h"

#include <mutex>
#include <vector>

namespace host {

// The one sealer of a registration, shared by every link bound for it so that sequence numbers
// continue across rebinding. Callable from any thread.
class DatagramSender {
public:
    DatagramSender(const platform::SecretKey32& key, lynt::BytesView token);

    // Seals each body in order under one lock, so one call's datagrams carry consecutive sequence
    // numbers. A body that fails to seal is left out.
    std::vector<lynt::Bytes> seal(lynt::DatagramKind kind, const std::vector<lynt::Bytes>& bodies);

    // The sequence of the next datagram.
    std::uint64_t nextSequence() const;

private:
    mutable std::mutex lock_;
    lynt::DatagramSealer sealer_;
};

} // namespace host
