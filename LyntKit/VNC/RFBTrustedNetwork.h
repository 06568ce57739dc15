#pragma once

#include "Platform/Foundation/Bytes.h"

#include <optional>
#include <string_view>

// Whether a peer address is on a network where a Screen Sharing login may be sent: loopback,
// private, carrier-grade NAT, link-local and unique-local addresses. Numeric addresses only;
// no name is ever looked up.
namespace lynt::RFBTrustedNetwork {

// Takes the address as the transport reports it: surrounding white space, square brackets and
// a "%zone" suffix are ignored.
bool isLocal(std::optional<std::string_view> host);
bool isLocalIPv4(BytesView address);

} // namespace lynt::RFBTrustedNetwork
