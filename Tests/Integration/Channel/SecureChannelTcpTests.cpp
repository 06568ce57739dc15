#include "LyntKit/Channel/SecureChannel.h"
#include "LyntKit/Common/LyntNetwork.h"
#include "Platform/Network/TcpConnection.h"
#include "Platform/Network/TcpListener.h"
#include "Tests/Support/ChannelHarness.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace lynt;
using Lines = std::vector<std::string>;

namespace {

// Host and device channels over a real loopback TCP connection, both on a virtual runtime.
struct SecureChannelTcp : ::testing::Test {
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<platform::Queue> main = runtime->mainQueue();
    testsupport::ChannelIdentities ids;
    std::shared_ptr<platform::TcpListener> listener;
    std::shared_ptr<SecureChannel> host, device;
    testsupport::ChannelEvents hostEvents, deviceEvents;

    // Returns before the handshake is done: a test has to wait for a host event before it uses
    // host.
    void connect(std::shared_ptr<DeviceHandshake> role) {
        const auto options = LyntNetwork::tcpParameters().socketOptions();
        // Port 0 lets the system pick a free port, so listener->port() is read only after the
        // ready state below.
        listener = platform::TcpListener::make(*runtime, 0, options, "127.0.0.1");
        listener->setNewConnectionHandler([this](std::shared_ptr<platform::Connection> connection) {
            host = SecureChannel::make(std::move(connection), ids.host(), *runtime, nullptr, "session");
            host->setOnEvent(hostEvents.recorder());
            host->start();
        });
        listener->start(main);
        ASSERT_TRUE(runtime->runUntil([&] { return listener->state().kind == platform::ListenerState::Kind::ready; }));
        auto connection = platform::makeTcpConnection(*runtime, "127.0.0.1", listener->port(), options);
        device = SecureChannel::make(connection, std::move(role), *runtime, nullptr, "device");
        device->setOnEvent(deviceEvents.recorder());
        device->start();
    }
};

TEST_F(SecureChannelTcp, PairsExchangesAndSaysGoodbye) {
    connect(ids.pairingDevice("123456"));
    ASSERT_TRUE(runtime->runUntil([&] { return !hostEvents.lines().empty(); }));
    host->send(Message::Ping{42});
    ASSERT_TRUE(runtime->runUntil([&] { return deviceEvents.lines().size() == 2; }));
    EXPECT_EQ(deviceEvents.lines(), (Lines{"authenticated pairing", "message " + std::to_string(int(Message::Kind::ping))}));
    EXPECT_EQ(host->remoteEndpoint()->host, "127.0.0.1");

    device->close(Message::Bye{"Lynt went to the background on the device."});
    ASSERT_TRUE(runtime->runUntil([&] { return hostEvents.closed() && deviceEvents.closed(); }));
    // The bye has to come out as a message before the close, so closing may not drop it.
    EXPECT_EQ(hostEvents.lines(), (Lines{"authenticated pairing", "message " + std::to_string(int(Message::Kind::bye)), "closed"}));
    EXPECT_TRUE(hostEvents.messages().back().isBackgroundBye());
    EXPECT_EQ(deviceEvents.lines().back(), "closed");
}

TEST_F(SecureChannelTcp, WrongCodeRejectionSurvivesTheClose) {
    connect(ids.pairingDevice("999999"));
    ASSERT_TRUE(runtime->runUntil([&] { return hostEvents.closed() && deviceEvents.closed(); }));
    // Both ends must give the reason; a plain "closed", as after a goodbye, would mean it was
    // lost.
    EXPECT_EQ(hostEvents.lines(), Lines{"closed: rejected(wrongCode)"});
    EXPECT_EQ(deviceEvents.lines(), Lines{"closed: rejected(wrongCode)"});
}

TEST_F(SecureChannelTcp, LargeFramesCrossIntact) {
    connect(ids.reconnectingDevice());
    ASSERT_TRUE(runtime->runUntil([&] { return deviceEvents.peer().has_value() && hostEvents.peer().has_value(); }));
    Message::VideoFrame frame;
    frame.frame.number = 9;
    frame.frame.isKeyframe = true;
    frame.frame.data.resize(3 << 20);
    // Since 31 is odd, the pattern runs through 256 different bytes before it repeats (index 8
    // gives 248, index 9 gives 23), so a shifted piece shows up unless the shift is a multiple of
    // 256.
    for (std::size_t i = 0; i < frame.frame.data.size(); ++i) frame.frame.data[i] = std::uint8_t(i * 31);
    // Large frames of other kinds travel the same way, and small ones between them.
    const Message::AppIcon icon{.bundleID = "com.example.app", .png = Bytes(200000, 0x89)};
    for (int i = 0; i < 3; ++i) host->send(frame);
    host->send(Message::Ping{5});
    host->send(icon);
    // The runtime has not run since the sends, so part of the 9 MiB of frames must still count as
    // pending.
    EXPECT_GT(host->pendingSendBytes(), 0u);
    ASSERT_TRUE(runtime->runUntil([&] { return deviceEvents.messages().size() == 5; }));
    // Index 2 is the third copy of the frame; ping and icon follow at 3 and 4, in the order they
    // were sent.
    EXPECT_EQ(deviceEvents.messages()[2].as<Message::VideoFrame>()->frame, frame.frame);
    EXPECT_EQ(deviceEvents.messages()[3].as<Message::Ping>()->value, 5u);
    EXPECT_TRUE(deviceEvents.messages()[4].payload == Message(icon).payload);
    ASSERT_TRUE(runtime->runUntil([&] { return host->pendingSendBytes() == 0; }));
}

} // namespace
