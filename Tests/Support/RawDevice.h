#pragma once

// A device below the channel, for tests that play a hostile one: it reconnects over a plain
// non-blocking socket from a chosen loopback address, then writes what it likes (messages under
// the session's cipher, or raw bytes: a frame's length without its body) and reads only when
// asked, so it can also be a device that never reads. Every wait runs the runtime, bounded.
//
//   testsupport::RawDevice device(*runtime, identity, "127.0.0.3");
//   ASSERT_TRUE(device.reconnect(port));
//   device.sendRaw({0x02, 0x00, 0x00, 0x00});   // announces a 32 MiB frame
//   device.send(Message::Ping{1});

#include "LyntKit/Channel/HandshakeTypes.h"
#include "LyntKit/Wire/Message.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/ScriptedDevice.h"

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

class RawDevice {
public:
    RawDevice(platform::Runtime& runtime, DeviceIdentity identity, std::string from = "127.0.0.1");
    ~RawDevice();
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    // Connects and runs the reconnect handshake (the host trusted whatever its key); true once
    // the device's final message is out. `receiveBuffer` bytes (0: the system's) for the socket.
    bool reconnect(std::uint16_t port, int receiveBuffer = 0);

    // False once the host ended the connection or a write failed.
    bool sendRaw(const platform::Bytes& bytes);
    bool send(const lynt::Message& message);
    // Writes what the socket takes now, without waiting; false when it takes nothing.
    bool trySend(const lynt::Message& message);
    // Whether the host ended the connection (reading nothing that is waiting).
    bool endedByHost() const;

    int fd() const { return fd_; }

private:
    bool writeAll(const platform::Bytes& bytes);
    std::optional<platform::Bytes> readFrame();

    platform::Runtime& runtime_;
    DeviceIdentity identity_;
    std::string from_;
    int fd_ = -1;
    std::optional<lynt::HandshakeResult> result_;
    platform::Bytes unsent_; // the rest of a frame trySend started
};

} // namespace testsupport
