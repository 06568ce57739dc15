// The host against peers that try to exhaust it: what they cost in memory, and that a paired
// device still gets in.

#include "Host/Input/InputInjector.h"
#include "Host/Net/HostServer.h"
#include "Host/Net/SendBacklog.h"
#include "Host/System/PairingWindow.h"
#include "Host/System/TrustedDevices.h"
#include "LyntKit/Common/HIDUsage.h"
#include "LyntKit/Common/LyntNetwork.h"
#include "LyntKit/Wire/Wire.h"
#include "Platform/Foundation/AllocatorTuning.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Sim/SimAudioHardware.h"
#include "Platform/Sim/SimScreenCapture.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/LoopbackSocket.h"
#include "Tests/Support/PrivateNetwork.h"
#include "Tests/Support/RawDevice.h"
#include "Tests/Support/ResidentMemory.h"
#include "Tests/Support/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;
using lynt::Message;
using testsupport::endedByPeer;
using testsupport::mebibytes;
using testsupport::RawDevice;
using testsupport::residentBytes;
using testsupport::ScriptedDevice;
using testsupport::silentConnection;

namespace {

// The allocator as the application sets it up, for the whole of this executable.
const bool allocatorTuned = (platform::tuneAllocatorForMedia(), true);

class HostilePeerTest : public testsupport::HostServerFixture {
protected:
    platform::SimScreenCapture capture{mac, *runtime};
    platform::SimAudioHardware audio;
    platform::DisplayID builtIn = mac.addDisplay({.name = "Built-in", .width = 1440, .height = 900});

    void SetUp() override {
        ASSERT_TRUE(allocatorTuned);
        // Thousands of connections leave their ports waiting a minute after closing: in the
        // machine's own network, parallel runs of these tests run out of ports.
        testsupport::enterPrivateNetwork();
        platform::installScreenCaptureService(&capture);
        platform::installAudioHardware(&audio);
        HostServerFixture::SetUp();
    }
    void TearDown() override {
        for (int fd : flood_) ::close(fd);
        HostServerFixture::TearDown();
        platform::installScreenCaptureService(nullptr);
        platform::installAudioHardware(nullptr);
    }

    static testsupport::DeviceIdentity device(const std::string& id) { return {{id, "Device " + id, "iphone"}}; }
    void trust(const testsupport::DeviceIdentity& identity) {
        const auto key = identity.staticKey.publicKey();
        server->context().trusted->add(host::TrustedDevice{identity.intro.deviceID, identity.intro.deviceName,
                                                           identity.intro.deviceKind, platform::Bytes(key.begin(), key.end()),
                                                           std::chrono::system_clock::now()});
    }
    std::size_t sessionsOf(const std::string& deviceID) const {
        return std::size_t(std::ranges::count_if(server->sessions(), [&](const auto& session) {
            return session->isAuthorized() && session->deviceID == deviceID;
        }));
    }
    bool noSessions() {
        return runUntil([&] { return server->sessions().empty(); });
    }
    // One frame interval of virtual time, then whatever that made ready.
    void step() {
        runtime->advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(1.0 / 60)));
        runtime->runUntil([] { return false; }, 15ms);
    }
    bool streams(ScriptedDevice& phone) {
        for (int i = 0; i < 300; ++i) {
            phone.acknowledge();
            for (const auto& message : phone.messages())
                if (message.kind() == Message::Kind::videoFrame) return true;
            step();
        }
        return false;
    }
    // Idle connections that never say a word, from each address up to its bound.
    void flood(std::initializer_list<const char*> addresses) {
        for (const char* from : addresses) {
            for (std::size_t i = 0; i < options().maxUnauthenticatedPerAddress; ++i) {
                const int fd = silentConnection(from, port());
                ASSERT_GE(fd, 0) << from;
                flood_.push_back(fd);
                const auto before = server->sessions().size();
                runUntil([&] { return server->sessions().size() > before || endedByPeer(fd); });
            }
        }
    }
    std::size_t floodEnded() const {
        return std::size_t(std::ranges::count_if(flood_, [](int fd) { return endedByPeer(fd); }));
    }
    // A connection that sends a byte of an opening and closes, waiting until the host let it go.
    void connectSendAndClose(bool reset) {
        const int fd = silentConnection("127.0.0.1", port());
        ASSERT_GE(fd, 0);
        const std::uint8_t opening[] = {0, 0};
        ASSERT_EQ(::send(fd, opening, sizeof opening, MSG_NOSIGNAL), 2);
        ASSERT_TRUE(runUntil([&] { return !server->sessions().empty(); }));
        if (reset) testsupport::closeWithReset(fd);
        else ::close(fd);
        ASSERT_TRUE(noSessions());
    }

    std::vector<int> flood_;
};

// An orderly close used to cost the host its whole read-ahead buffer, zero-filled while draining,
// and the allocator kept what was freed: a few thousand connections held a gigabyte.
TEST_F(HostilePeerTest, ClosedConnectionsGiveTheirMemoryBack) {
    if (auto why = testsupport::residentSizeUnmeasurable(); !why.empty()) GTEST_SKIP() << why;
    for (int i = 0; i < 100; ++i) connectSendAndClose(false);
    runtime->runUntilIdle();
    const auto before = residentBytes();
    for (int i = 0; i < 3000; ++i) {
        connectSendAndClose(i % 10 == 9);
        if (HasFatalFailure()) return;
        advance(0.01);
    }
    advance(13); // every drain deadline and handshake time-out has passed
    const auto after = residentBytes();
    std::printf("resident before %.1f MiB, after 3000 connect/close %.1f MiB\n", mebibytes(before), mebibytes(after));
    EXPECT_LT(after, before + (4u << 20));
}

// Idle strangers at the bound used to turn every newcomer away; now each newcomer displaces
// the oldest stranger of the address that holds the most, so a paired device always gets in.
TEST_F(HostilePeerTest, AFloodOfIdleConnectionsNeverLocksOutAPairedDevice) {
    flood({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"});
    ASSERT_EQ(server->sessions().size(), 32u);

    ScriptedDevice phone(*runtime, device("phone"));
    trust(phone.identity());
    phone.reconnect(port()); // from 127.0.0.1, a fifth address
    ASSERT_TRUE(phone.waitAuthenticated());
    ASSERT_TRUE(runUntil([&] { return sessionsOf("phone") == 1; }));
    EXPECT_TRUE(runUntil([&] { return floodEnded() == 1 && server->sessions().size() == 32u; }));
    EXPECT_TRUE(endedByPeer(flood_.front())) << "the oldest of the first address that holds the most goes";
    ASSERT_TRUE(sayHello(phone));
    EXPECT_TRUE(streams(phone));

    // The flood times out and comes back at once; the phone drops and reconnects through it.
    advance(12);
    ASSERT_TRUE(runUntil([&] { return floodEnded() == flood_.size(); }));
    for (int fd : flood_) ::close(fd);
    flood_.clear();
    flood({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"});
    EXPECT_EQ(floodEnded(), 0u) << "the authenticated phone does not count against the bound";
    phone.drop();
    ASSERT_TRUE(runUntil([&] { return sessionsOf("phone") == 0 && server->sessions().size() == 32u; }));
    phone.reconnect(port());
    ASSERT_TRUE(phone.waitAuthenticated());
    ASSERT_TRUE(sayHello(phone));
    EXPECT_TRUE(streams(phone));
    EXPECT_EQ(floodEnded(), 1u);
}

// A frame's announced length used to be reserved (and zero-filled) before its bytes came: 32 MiB
// for a 4-byte lie. The buffer now grows with what arrives.
TEST_F(HostilePeerTest, AnnouncedButUnsentFramesCostOnlyWhatWasSent) {
    if (auto why = testsupport::residentSizeUnmeasurable(); !why.empty()) GTEST_SKIP() << why;
    constexpr int connections = 12;
    constexpr std::size_t sent = 64 * 1024;
    std::vector<std::unique_ptr<RawDevice>> devices;
    auto connect = [&](const std::string& id) {
        auto identity = device(id);
        trust(identity);
        devices.push_back(std::make_unique<RawDevice>(*runtime, identity));
        ASSERT_TRUE(devices.back()->reconnect(port()));
        ASSERT_TRUE(runUntil([&] { return sessionsOf(id) == 1; }));
    };
    connect("warm-up");
    runtime->runUntil([] { return false; }, 100ms);
    const auto before = residentBytes();
    for (int i = 0; i < connections; ++i) {
        connect("liar-" + std::to_string(i));
        if (HasFatalFailure()) return;
        // The largest length the channel accepts, then a part of the body.
        platform::Bytes bytes{0x02, 0x00, 0x00, 0x00};
        bytes.resize(4 + sent, 0x5A);
        ASSERT_TRUE(devices.back()->sendRaw(bytes));
    }
    runtime->runUntil([] { return false; }, 300ms); // the host reads what came
    const auto after = residentBytes();
    std::printf("resident before %.1f MiB, after %d announced 32 MiB frames with 64 KiB each %.1f MiB\n",
                mebibytes(before), connections, mebibytes(after));
    EXPECT_LT(after, before + connections * (sent + (512u << 10)));
    EXPECT_EQ(server->sessions().size(), std::size_t(connections + 1)) << "each still waits for the rest of its frame";
}

// A paired device may keep two connections that said no hello; a third replaces the oldest.
TEST_F(HostilePeerTest, ADeviceHoldsFewConnectionsWithoutHello) {
    const auto identity = device("pad");
    trust(identity);
    std::vector<std::unique_ptr<RawDevice>> connections;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(std::make_unique<RawDevice>(*runtime, identity));
        ASSERT_TRUE(connections.back()->reconnect(port()));
        ASSERT_TRUE(runUntil([&] { return sessionsOf("pad") == std::size_t(std::min(i + 1, 2)) &&
                                          server->sessions().size() == std::size_t(std::min(i + 1, 2)); }));
    }
    EXPECT_TRUE(runUntil([&] { return connections[0]->endedByHost(); }));
    EXPECT_FALSE(connections[1]->endedByHost());
    EXPECT_FALSE(connections[2]->endedByHost());
    EXPECT_TRUE(std::ranges::count(log.lines(),
                                   "host: Device pad has too many connections that haven’t said hello; closing the oldest"));
}

// Pongs for a device that never read used to pile up without end. Past the send backlog's bound
// answers are dropped, and a device that stays past it for longer than the channel's time-out
// is let go.
TEST_F(HostilePeerTest, APeerThatNeverReadsCostsBoundedMemoryAndIsClosed) {
    if (auto why = testsupport::residentSizeUnmeasurable(); !why.empty()) GTEST_SKIP() << why;
    // The kernel lets the host's socket wait on a closed window for this long of real time, then
    // ends the connection: the channel's own time-out, in virtual time, is what is tested, so a
    // machine too busy to get through the pings before then cannot tell.
    const auto tcp = lynt::LyntNetwork::tcpParameters();
    const auto kernelTimeOut = tcp.keepAliveIdle + tcp.keepAliveInterval * tcp.keepAliveCount;
    const auto started = std::chrono::steady_clock::now();
    const auto tooBusy = [&] { return std::chrono::steady_clock::now() - started >= kernelTimeOut; };
    // Records why the connection ended before the test did.
    const auto endedEarly = [&] {
        if (tooBusy())
            GTEST_SKIP() << "this machine took more than the kernel's " << kernelTimeOut.count()
                         << " s time-out for a peer that reads nothing to get through the pings";
        ADD_FAILURE() << "the connection ended " << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                      << " s in";
    };
    const auto identity = device("deaf");
    trust(identity);
    RawDevice deaf(*runtime, identity);
    ASSERT_TRUE(deaf.reconnect(port(), 4096));
    ASSERT_TRUE(runUntil([&] { return sessionsOf("deaf") == 1; }));
    const auto channel = server->sessions().front()->channel;
    std::uint64_t pings = 0;
    while (channel->pendingSendBytes() <= host::SendBacklog::maxPendingBytes && pings < 2'000'000) {
        if (!deaf.send(Message::Ping{pings++})) return endedEarly();
        if (pings % 1024 == 0) runtime->runUntilIdle();
    }
    ASSERT_GT(channel->pendingSendBytes(), host::SendBacklog::maxPendingBytes);
    const auto before = residentBytes();
    // Half a million more pings over the next 11 s: none is answered, nothing more is kept.
    for (int second = 0; second < 11; ++second) {
        for (int i = 0; i < 50'000; ++i)
            if (!deaf.send(Message::Ping{pings++})) return endedEarly();
        advance(1);
    }
    runtime->runUntilIdle();
    const auto pending = channel->pendingSendBytes();
    const auto after = residentBytes();
    std::printf("backlog %zu bytes; resident before %.1f MiB, after 550,000 unanswered pings %.1f MiB\n", pending,
                mebibytes(before), mebibytes(after));
    EXPECT_LT(pending, host::SendBacklog::maxPendingBytes + 4096);
    EXPECT_LT(after, before + (8u << 20));
    if (sessionsOf("deaf") == 0) return endedEarly();

    // Past the time-out, the next answer it is denied closes it.
    for (int second = 0; second < 10 && !server->sessions().empty(); ++second) {
        deaf.trySend(Message::Ping{pings++});
        advance(1);
    }
    EXPECT_TRUE(noSessions());
    const bool closedByTheChannel = std::ranges::any_of(log.lines(), [](const std::string& line) {
        return line.starts_with("host: the device has read nothing for 12 s with ");
    });
    if (!closedByTheChannel) return endedEarly();
}

// A long text used to be typed in one go on the channel's queue, every character of it: pings
// went unanswered, another device's takeover found no picture, and memory grew with the text.
// Now what one message types is bounded and goes out in slices, behind the messages that follow.
TEST_F(HostilePeerTest, ALongTextIsTypedInBoundedSlicesThatLetEverythingElseThrough) {
    std::size_t typed = 0; // main queue, as the runtime is virtual
    const auto monitor = platform::desktop().events->addGlobalMonitor(
        platform::eventMaskBit(platform::CGEventType::keyDown), [&](const platform::NSEventRecord&) { ++typed; });
    ASSERT_TRUE(monitor);
    ScriptedDevice first(*runtime, device("first"));
    trust(first.identity());
    first.reconnect(port());
    ASSERT_TRUE(first.waitAuthenticated());

    // The longest text a frame holds, twice: the first measures what typing costs (before hello,
    // so no stream moves the figures), the second meets a takeover.
    const std::size_t textBytes = lynt::Wire::maxFrameBytes - 1024;
    const std::string expectedLine = "input: text longer than 16384 bytes; " + std::to_string(textBytes - 16384) +
                                     " of its " + std::to_string(textBytes) + " bytes not typed";
    first.send(Message::Text{std::string(textBytes, 'a')});
    first.send(Message::Ping{1});
    ASSERT_TRUE(first.expect<Message::Pong>());
    EXPECT_EQ(typed, host::InputInjector::charactersPerSlice) << "the ping is answered after the first slice";
    const auto before = residentBytes();
    advance(0.01);
    EXPECT_EQ(typed, 11 * host::InputInjector::charactersPerSlice) << "a slice a millisecond";
    advance(1);
    EXPECT_EQ(typed, host::InputInjector::maxTypedBytes) << "what one message types is bounded";
    const auto after = residentBytes();
    std::printf("resident with a %zu-byte text received %.1f MiB, once typed %.1f MiB\n", textBytes, mebibytes(before),
                mebibytes(after));
    if (testsupport::residentSizeUnmeasurable().empty()) {
        EXPECT_LT(after, before + (4u << 20)) << "typing costs nothing that grows with the text";
    }
    EXPECT_EQ(std::ranges::count(log.lines(), expectedLine), 1);

    ASSERT_TRUE(sayHello(first));
    ASSERT_TRUE(streams(first));
    typed = 0;
    first.send(Message::Text{std::string(textBytes, 'a')});
    first.send(Message::Ping{2});
    ASSERT_TRUE(first.expect<Message::Pong>());
    ScriptedDevice second(*runtime, device("second"));
    trust(second.identity());
    second.reconnect(port());
    ASSERT_TRUE(second.waitAuthenticated());
    ASSERT_TRUE(sayHello(second));
    EXPECT_TRUE(streams(second));
    EXPECT_TRUE(runUntil([&] { return sessionsOf("first") == 0; }));
    advance(1);
    EXPECT_LT(typed, host::InputInjector::maxTypedBytes) << "the end of the first session stopped its typing";
    platform::desktop().events->removeMonitor(*monitor);
}

// Slicing a long text must not reorder the device's input: a key pressed after the text (the
// Return after a pasted paragraph) used to be posted in the middle of it.
TEST_F(HostilePeerTest, InputAfterALongTextWaitsUntilTheTextIsTyped) {
    std::string order; // main queue, as the runtime is virtual
    const auto monitor = platform::desktop().events->addGlobalMonitor(
        platform::eventMaskBit(platform::CGEventType::keyDown), [&](const platform::NSEventRecord& record) {
            if (!record.cgEvent) return;
            if (record.cgEvent->unicodeString.empty()) order += "<" + std::to_string(record.cgEvent->keycode()) + ">";
            else order += std::string(record.cgEvent->unicodeString.begin(), record.cgEvent->unicodeString.end());
        });
    ASSERT_TRUE(monitor);
    ScriptedDevice phone(*runtime, device("phone"));
    trust(phone.identity());
    phone.reconnect(port());
    ASSERT_TRUE(phone.waitAuthenticated());

    const std::string paragraph(3 * host::InputInjector::charactersPerSlice + 5, 'a');
    phone.send(Message::Text{paragraph});
    phone.send(Message::Key{lynt::HIDUsage::returnKey, true, {}});
    phone.send(Message::Key{lynt::HIDUsage::returnKey, false, {}});
    phone.send(Message::Text{"b"});
    phone.send(Message::Ping{1});
    ASSERT_TRUE(phone.expect<Message::Pong>());
    advance(1);
    EXPECT_EQ(order, paragraph + "<36>b");
    platform::desktop().events->removeMonitor(*monitor);
}

// A damaged settings file used to give the host a new identifier without a word, and every
// paired device then met an unknown host. The keychain's copy keeps it, and with it their trust.
TEST_F(HostilePeerTest, ADamagedSettingsFileKeepsTheHostAndTheDevicesTrust) {
    ScriptedDevice phone(*runtime, device("phone"));
    trust(phone.identity());
    std::optional<std::string> seenHostID;
    const auto remember = [&](const lynt::HostIntro& intro, const platform::X25519PublicKey&) {
        seenHostID = intro.hostID;
        return true;
    };
    phone.reconnect(port(), "127.0.0.1", remember);
    ASSERT_TRUE(phone.waitAuthenticated());
    const auto hostID = seenHostID;
    ASSERT_EQ(hostID, identity->hostID());
    phone.drop();
    ASSERT_TRUE(noSessions());

    // The settings cut short, as a crash while writing them would leave them; the next launch.
    server.reset();
    const auto file = folder / "defaults.json";
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    platform::UserDefaults relaunched(file);
    identity = std::make_shared<host::HostIdentity>(relaunched, keychain);
    startServer(options());
    ASSERT_EQ(identity->hostID(), hostID);

    seenHostID.reset();
    phone.reconnect(port(), "127.0.0.1", [&](const lynt::HostIntro& intro, const platform::X25519PublicKey& key) {
        return remember(intro, key) && intro.hostID == *hostID;
    });
    ASSERT_TRUE(phone.waitAuthenticated());
    EXPECT_EQ(seenHostID, hostID);
    EXPECT_TRUE(phone.expect<Message::Authenticated>()) << "the phone is still trusted";
}

// What connections hold while they wait: 32 strangers at the bound, each having sent the start
// of an opening, and one device authenticated and idle. Neither takes a thread of its own.
TEST_F(HostilePeerTest, WaitingConnectionsHoldLittleMemoryAndNoThreads) {
    if (auto why = testsupport::residentSizeUnmeasurable(); !why.empty()) GTEST_SKIP() << why;
    connectSendAndClose(false); // the first connection's one-time costs
    advance(2.5);
    const auto threads = testsupport::threadCount();
    const auto before = residentBytes();
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        for (int i = 0; i < 8; ++i) {
            const int fd = silentConnection(from, port());
            ASSERT_GE(fd, 0);
            flood_.push_back(fd);
            const std::uint8_t opening[] = {0, 0, 0x40, 0x00, 0x4C, 2}; // a 16 KiB frame's first bytes
            ASSERT_EQ(::send(fd, opening, sizeof opening, MSG_NOSIGNAL), 6);
            const auto count = server->sessions().size();
            ASSERT_TRUE(runUntil([&] { return server->sessions().size() > count; }));
        }
    }
    runtime->runUntil([] { return false; }, 100ms);
    const auto strangers = residentBytes();
    EXPECT_EQ(testsupport::threadCount(), threads);
    for (int fd : flood_) ::close(fd);
    flood_.clear();
    ASSERT_TRUE(noSessions());
    advance(2.5);

    const auto idleBefore = residentBytes();
    const auto identity = device("idle");
    trust(identity);
    RawDevice idle(*runtime, identity);
    ASSERT_TRUE(idle.reconnect(port()));
    ASSERT_TRUE(runUntil([&] { return sessionsOf("idle") == 1; }));
    runtime->runUntil([] { return false; }, 100ms);
    const auto idleAfter = residentBytes();
    EXPECT_EQ(testsupport::threadCount(), threads);
    std::printf("32 unauthenticated connections: %.2f MiB (%.1f KiB each); one idle authenticated session: %.2f MiB; "
                "threads %zu throughout\n",
                mebibytes(strangers - std::min(strangers, before)),
                double(strangers - std::min(strangers, before)) / 1024 / 32, mebibytes(idleAfter - std::min(idleAfter, idleBefore)),
                threads);
    EXPECT_LT(strangers, before + 32 * (256u << 10));
    EXPECT_LT(idleAfter, idleBefore + (1u << 20));
}

} // namespace
