#pragma once

// A stand-in for the usbmux daemon on a Unix socket, served by asio on the runtime's I/O context,
// so a virtual runtime drives it on the test's thread. Every request is recorded with its exact
// bytes and answered by `respond`; after a Connect answered with Result 0 the connection is a
// tunnel: what the host sends through it is collected as raw bytes and, with forwardTunnelsTo or
// acceptDevices, joined to a loopback TCP connection of a device, as the real daemon joins it to
// the device.

#include "Platform/Foundation/Bytes.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Runtime/Runtime.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class FakeUsbmuxd {
public:
    struct Request {
        std::size_t client = 0;  // which daemon connection, in order of acceptance
        platform::Bytes raw;     // header and body exactly as received
        std::optional<platform::PropertyList::Dictionary> body;

        std::string type() const; // its "MessageType", or empty
    };
    // The bytes to write back, or none to leave the request unanswered.
    using Responder = std::function<std::optional<platform::Bytes>(const Request&)>;

    FakeUsbmuxd(platform::Runtime& runtime, std::filesystem::path socketPath);
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    // Default: Result 0 for every request.
    void setResponder(Responder responder);

    static platform::Bytes result(std::int64_t number);
    static platform::Bytes attached(std::int64_t deviceID, std::string connectionType = "USB");
    static platform::Bytes detached(std::int64_t deviceID);

    const std::vector<Request>& requests() const;
    std::vector<Request> requestsOf(std::string_view type) const;
    std::size_t clientCount() const;
    // False once the host has closed its end (or close() was called).
    bool isOpen(std::size_t client) const;
    // Bytes the host sent through a tunnel.
    std::string tunnelBytes(std::size_t client) const;

    // Queued behind whatever was written to that client before.
    void write(std::size_t client, platform::Bytes bytes);
    void close(std::size_t client);
    // Tunnels opened from now on reach 127.0.0.1:`port`.
    void forwardTunnelsTo(std::uint16_t port);
    // Or, when a device would rather connect itself: each tunnel opened from now on is joined to
    // the next connection to the loopback port returned.
    std::uint16_t acceptDevices();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace testsupport
