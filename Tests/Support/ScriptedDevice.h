#pragma once

// A device for tests: the device's role of the connection handshake and of the secure channel
// over a loopback TCP connection to a host listening on `port`, driven step by step on the
// test's runtime (virtual or not). Every wait runs the runtime until the step is done, bounded in
// real time; a step that does not happen fails the test (ADD_FAILURE) and returns nothing.
//
//   testsupport::ScriptedDevice device(*runtime, {.intro = {"dev-1", "Anna's iPad", "ipad"}});
//   device.pair(port, "123456");                       // or device.reconnect(port)
//   ASSERT_TRUE(device.expect<Message::Authenticated>());
//   auto info = device.expect<Message::HostInfo>();    // skips other messages, keeps them in messages()
//   device.sendHello();                                // version 2, a 1180 x 820 viewport
//   device.send(Message::Ping{7});
//   EXPECT_EQ(device.expect<Message::Pong>()->value, 7u);
//   device.acknowledge();                              // frameAck for the newest videoFrame
//   EXPECT_EQ(device.expectClosed().byeReason, "...");  // waits for the end, with the host's last word
//
// Or as a script of steps, run in order until one fails:
//
//   device.run({Step::expect(Message::Kind::authenticated), Step::send(Message::Ping{1}),
//               Step::expect(Message::Kind::pong), Step::acknowledge(), Step::bye("done")});
//
// The same identity (static key, intro) may connect again after a close: pair first, reconnect
// later, as a real device does.

#include "LyntKit/Channel/DeviceHandshake.h"
#include "LyntKit/Channel/SecureChannel.h"
#include "LyntKit/Wire/Message.h"
#include "LyntKit/Wire/SessionRecords.h"
#include "Platform/Crypto/X25519.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/ChannelHarness.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace testsupport {

// Who a scripted device is: its intro and its static key.
struct DeviceIdentity {
    lynt::DeviceIntro intro{"device-1", "Test iPhone", "iphone"};
    platform::X25519PrivateKey staticKey = platform::X25519PrivateKey::generate();
};

class ScriptedDevice {
public:
    using Identity = DeviceIdentity;

    // What the device saw when the channel ended.
    struct Ending {
        std::optional<std::string> byeReason;      // the host's bye, if one came
        std::optional<lynt::Notice> lastNotice;    // the last notice, if any
        std::optional<lynt::ChannelError> error;   // none for an orderly close
    };

    // One step of a script.
    struct Step {
        std::variant<lynt::Message::Kind, lynt::Message, std::monostate> action;
        static Step expect(lynt::Message::Kind kind) { return {kind}; }
        static Step send(lynt::Message message) { return {std::move(message)}; }
        static Step acknowledge() { return {std::monostate{}}; }
        static Step bye(std::string reason) { return {lynt::Message(lynt::Message::Bye{std::move(reason)})}; }
    };

    explicit ScriptedDevice(platform::Runtime& runtime, Identity identity = {},
                            std::chrono::milliseconds stepLimit = std::chrono::seconds(10));
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    const Identity& identity() const { return identity_; }
    platform::X25519PublicKey publicKey() const { return identity_.staticKey.publicKey(); }

    // Opens a connection and starts the handshake (any earlier channel is closed and forgotten).
    void pair(std::uint16_t port, const std::string& code, const std::string& host = "127.0.0.1");
    // Reconnects with the static key; the host is trusted whatever its key, unless `verify` says.
    void reconnect(std::uint16_t port, const std::string& host = "127.0.0.1",
                   std::function<bool(const lynt::HostIntro&, const platform::X25519PublicKey&)> verify = {});

    // Runs until the channel authenticated (true) or ended (false).
    bool waitAuthenticated();
    // The next message of this case after the last one expected, skipping others.
    template <class Case>
    std::optional<Case> expect() {
        auto message = expectKind(Case::kind);
        if (!message) return std::nullopt;
        return *message->template as<Case>();
    }
    std::optional<lynt::Message> expectKind(lynt::Message::Kind kind);
    // Runs until the channel ended.
    Ending expectClosed();

    void send(const lynt::Message& message);
    // A hello with protocol version 2 (or another), the identity's intro, a 1180 x 820 viewport
    // at scale 2, codecs hevc and h264 and 60 fps.
    void sendHello(std::int64_t protocolVersion = lynt::lyntProtocolVersion);
    static lynt::Hello standardHello(const lynt::DeviceIntro& intro);
    // frameAck for the newest videoFrame received; false when none came.
    bool acknowledge();
    // Sends a bye and closes the channel once it is out.
    void bye(const std::string& reason);
    // Cancels the connection at once, as when the device vanishes.
    void drop();

    // Runs the steps in order; false at the first that fails.
    bool run(const std::vector<Step>& steps);

    // Everything received so far on the current channel, in order.
    std::vector<lynt::Message> messages() const;
    // The messages of one case received so far, in order.
    template <class Case>
    std::vector<Case> received() const {
        std::vector<Case> out;
        for (const auto& m : messages())
            if (auto c = m.template as<Case>()) out.push_back(*c);
        return out;
    }
    bool isAuthenticated() const;
    bool isClosed() const;
    std::optional<lynt::SecurePeer> peer() const;

private:
    void open(std::uint16_t port, const std::string& host, std::shared_ptr<lynt::DeviceHandshake> role);
    bool runUntil(const std::function<bool()>& done);

    platform::Runtime& runtime_;
    Identity identity_;
    std::chrono::milliseconds stepLimit_;
    std::shared_ptr<lynt::SecureChannel> channel_;
    std::shared_ptr<ChannelEvents> events_;
    std::size_t cursor_ = 0;
};

} // namespace testsupport
