#pragma once

// The usbmux daemon's wire: every message is a 16-byte header of four little-endian 32-bit
// words (total length including the header, version 1, type 8 for a property list, tag 1) and
// a property-list dictionary. Requests go out as XML; replies and events are read in any format.
//
//   Usbmux::send(Usbmux::connectRequest(deviceID, LyntNetwork::usbPort), *connection);
//   Usbmux::receive(connection, [](std::optional<Usbmux::Dictionary> message) { ... });

#include "Platform/Foundation/Bytes.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Network/Connection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace host {

class Usbmux {
public:
    Usbmux() = delete;

    using Dictionary = platform::PropertyList::Dictionary;

    static constexpr std::size_t headerSize = 16;
    // The largest total length accepted from the daemon.
    static constexpr std::uint32_t maxMessageLength = 0xFFFFF;

    // The keys every request carries: client version, program name and the protocol version 3.
    static Dictionary baseRequest();
    static Dictionary listenRequest();
    // Asks for a tunnel to `port` on the device; the daemon takes the port in network byte order.
    static Dictionary connectRequest(std::int64_t deviceID, std::uint16_t port);

    // Header and XML body; none when the dictionary cannot be written as XML or would exceed
    // what a 32-bit length can announce.
    static std::optional<platform::Bytes> encode(const Dictionary& message);
    // The announced total length when it lies within 16 ... maxMessageLength.
    static std::optional<std::uint32_t> messageLength(platform::BytesView header);
    // A body in any property-list format, when it is a dictionary.
    static std::optional<Dictionary> decodeBody(platform::BytesView body);

    // Writes one message as one send, completion ignored; nothing when it cannot be encoded.
    static void send(const Dictionary& message, platform::Connection& connection);

    // Reads exactly one message, header then body, and nothing beyond it, so the bytes that follow
    // stay on the connection for whoever reads next. Calls `completion` on the connection's queue
    // with the dictionary, or with none on a receive error, a short read, a length out of range,
    // or a body that is not a dictionary. A 16-byte message is an empty dictionary.
    static void receive(const std::shared_ptr<platform::Connection>& connection,
                        std::function<void(std::optional<Dictionary>)> completion);

    // Helpers for reading messages.
    static const std::string* string(const Dictionary& message, std::string_view key);
    static const std::int64_t* integer(const Dictionary& message, std::string_view key);
    static const Dictionary* dictionary(const Dictionary& message, std::string_view key);
};

} // namespace host
