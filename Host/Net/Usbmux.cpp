/*
 * Builds, frames and reads the messages exchanged with the usbmux daemon, keeping no state between
 * calls. An outgoing dictionary goes through encode, which puts the header in front of the XML,
 * and leaves in a single send. An incoming message takes two chained receives: the header gives
 * the length through messageLength, and the body that follows goes through decodeBody. A failure
 * while reading reaches the completion as an empty optional.
 */
#include "Host/Net/Usbmux.h"

#include <limits>
#include <string>
#include <utility>

namespace host {
namespace {

// Version, type and tag are written but not checked on the way in, where messageLength looks at
// the length word alone.
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kTypePropertyList = 8;
constexpr std::uint32_t kTag = 1;

void putLittleEndian(platform::Bytes& out, std::uint32_t value) {
    // Shifting gives the lowest byte first whatever the machine's own byte order: 8 goes out as 08
    // 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(value >> shift));
}

// The result points into the message, so it must not be used after the dictionary is gone.
const platform::PropertyList* find(const Usbmux::Dictionary& message, std::string_view key) {
    const auto found = message.find(key);
    return found == message.end() ? nullptr : &found->second;
}

} // namespace

Usbmux::Dictionary Usbmux::baseRequest() {
    return {
        {"ClientVersionString", "Ovalis Host"},
        {"ProgName", "LyntHost"},
        {"kLibUSBMuxVersion", 3},
    };
}

Usbmux::Dictionary Usbmux::listenRequest() {
    auto request = baseRequest();
    request.insert_or_assign("MessageType", "Listen");
    return request;
}

Usbmux::Dictionary Usbmux::connectRequest(std::int64_t deviceID, std::uint16_t port) {
    auto request = baseRequest();
    request.insert_or_assign("MessageType", "Connect");
    request.insert_or_assign("DeviceID", deviceID);
    // Swaps the two bytes; the cast drops what the left shift pushed above 16 bits. Port 0x1234
    // gives 0x123400 | 0x12 = 0x123412, cut to 0x3412.
    request.insert_or_assign("PortNumber", std::uint16_t(port << 8 | port >> 8));
    return request;
}

std::optional<platform::Bytes> Usbmux::encode(const Dictionary& message) {
    const auto body = platform::PropertyList(message).xml();
    // Subtracting the header size from the limit, instead of adding it to the body size, keeps the
    // total written below from wrapping past 32 bits.
    if (!body || body->size() > std::numeric_limits<std::uint32_t>::max() - headerSize) return std::nullopt;
    platform::Bytes out;
    out.reserve(headerSize + body->size());
    putLittleEndian(out, std::uint32_t(headerSize + body->size()));
    putLittleEndian(out, kVersion);
    putLittleEndian(out, kTypePropertyList);
    putLittleEndian(out, kTag);
    out.insert(out.end(), body->begin(), body->end());
    return out;
}

std::optional<std::uint32_t> Usbmux::messageLength(platform::BytesView header) {
    if (header.size() != headerSize) return std::nullopt;
    const std::uint32_t length = std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8 |
                                 std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24;
    // The lower bound keeps the subtraction of headerSize in receive from wrapping, the upper one
    // limits how much body is asked for. Bytes 10 01 00 00 announce 0x110 = 272, so a body of 256
    // follows.
    if (length < headerSize || length > maxMessageLength) return std::nullopt;
    return length;
}

std::optional<Usbmux::Dictionary> Usbmux::decodeBody(platform::BytesView body) {
    const auto parsed = platform::PropertyList::parse(body);
    if (!parsed || !parsed->dictionary()) return std::nullopt;
    return *parsed->dictionary();
}

void Usbmux::send(const Dictionary& message, platform::Connection& connection) {
    if (auto bytes = encode(message)) connection.send(std::move(*bytes));
}

void Usbmux::receive(const std::shared_ptr<platform::Connection>& connection,
                     std::function<void(std::optional<Dictionary>)> completion) {
    // The pending receives are kept by the connection itself: holding it weakly here keeps them
    // from holding it alive.
    std::weak_ptr<platform::Connection> weak = connection;
    connection->receive(headerSize, [weak, completion = std::move(completion)](
                                        std::optional<platform::Bytes> header, bool,
                                        std::optional<platform::NetworkError> error) mutable {
        // An error counts even when bytes came with it; a header cut short fails the size check in
        // messageLength.
        const auto length = header && !error ? messageLength(*header) : std::nullopt;
        if (!length) {
            completion(std::nullopt);
            return;
        }
        // With no body to wait for, the message is complete here, and no receive of zero bytes is
        // started.
        if (*length == headerSize) {
            completion(Dictionary{});
            return;
        }
        auto connection = weak.lock();
        if (!connection) {
            completion(std::nullopt);
            return;
        }
        const std::size_t bodySize = *length - headerSize;
        // The completion moves on only here, so the early returns above can still call it; without
        // `mutable` this would be a copy.
        connection->receive(bodySize, [bodySize, completion = std::move(completion)](
                                          std::optional<platform::Bytes> body, bool,
                                          std::optional<platform::NetworkError> error) {
            if (error || !body || body->size() != bodySize) {
                completion(std::nullopt);
                return;
            }
            completion(decodeBody(*body));
        });
    });
}

const std::string* Usbmux::string(const Dictionary& message, std::string_view key) {
    const auto* value = find(message, key);
    return value ? value->string() : nullptr;
}

const std::int64_t* Usbmux::integer(const Dictionary& message, std::string_view key) {
    const auto* value = find(message, key);
    return value ? value->integer() : nullptr;
}

const Usbmux::Dictionary* Usbmux::dictionary(const Dictionary& message, std::string_view key) {
    const auto* value = find(message, key);
    return value ? value->dictionary() : nullptr;
}

} // namespace host
