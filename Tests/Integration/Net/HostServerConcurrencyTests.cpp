#include "Host/Net/HostServer.h"
#include "Host/System/HostIdentity.h"
#include "Host/System/TrustedDevices.h"
#include "LyntKit/Wire/Wire.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Sim/SimDesktop.h"
#include "Tests/Support/FakeAdvertiser.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/ScriptedDevice.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;
using lynt::Message;
using testsupport::ScriptedDevice;

namespace {

// A system runtime over the simulated computer, its main queue run by a thread of its own.
struct RealMainLoop {
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeSystem(4);
    platform::SimDesktop mac{*runtime};
    platform::ScopedDesktop installed{mac.platform()};
    std::thread mainThread{[this] { runtime->runMain(); }};
    testsupport::TemporaryFolder folder;
    platform::UserDefaults defaults{folder / "defaults.json"};
    std::shared_ptr<platform::keychain::MemoryKeychain> keychain = std::make_shared<platform::keychain::MemoryKeychain>();

    ~RealMainLoop() { stopMain(); }
    // Runs the work on the main queue and waits for it.
    void onMain(std::function<void()> work) {
        std::promise<void> done;
        runtime->mainQueue()->async([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }
    // A server on loopback over this loop's folder and keychain; on the main queue.
    std::shared_ptr<host::HostServer> makeServer() {
        return host::HostServer::make(
            *runtime, std::make_shared<host::HostIdentity>(defaults, keychain),
            testsupport::loopbackServerOptions(folder, keychain, std::make_shared<testsupport::FakeAdvertiser>()));
    }
    void stopMain() {
        runtime->stopMain();
        if (mainThread.joinable()) mainThread.join();
    }
};

// The server on a real main loop, sessions on worker queues, devices on their own: hellos, input,
// takeovers and a pairing reset all at once, for ThreadSanitizer to watch.
TEST(HostServerConcurrency, SessionsOnRealQueuesAuthenticateTakeOverAndEnd) {
    RealMainLoop loop;
    auto& runtime = loop.runtime;
    const auto onMain = [&](std::function<void()> work) { loop.onMain(std::move(work)); };
    std::shared_ptr<host::HostServer> server;
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<std::uint16_t> port{0};
    onMain([&] {
        server = loop.makeServer();
        server->onEvent = [&](const host::HostServer::Event& event) {
            std::lock_guard lock(mutex);
            if (std::holds_alternative<host::HostServer::Listening>(event)) port = server->listeningPort();
            if (const auto* connected = std::get_if<host::HostServer::Connected>(&event))
                events.push_back(connected->deviceName);
        };
        server->start();
    });
    ASSERT_TRUE(runtime->runUntil([&] { return port != 0; }));

    constexpr int count = 4;
    std::vector<std::unique_ptr<ScriptedDevice>> devices;
    for (int i = 0; i < count; ++i) {
        const std::string id = "device-" + std::to_string(i);
        devices.push_back(std::make_unique<ScriptedDevice>(
            *runtime, testsupport::DeviceIdentity{{id, "Device " + std::to_string(i), "ipad"}}));
        const auto key = devices.back()->publicKey();
        onMain([&] {
            server->context().trusted->add(
                {id, "Device", "ipad", platform::Bytes(key.begin(), key.end()), std::chrono::system_clock::now()});
        });
    }
    for (auto& device : devices) device->reconnect(port);
    for (auto& device : devices) ASSERT_TRUE(device->expect<Message::Authenticated>());

    // Every device says hello and types at once; each hello takes over from the one before.
    std::vector<std::thread> typists;
    for (auto& device : devices) {
        typists.emplace_back([&device] {
            device->sendHello();
            for (int n = 0; n < 50; ++n) {
                device->send(Message::PointerMove{{n / 50.0f, 0.5f}});
                device->send(Message::Key{4, n % 2 == 0, {}});
                device->send(Message::Ping{std::uint64_t(n)});
            }
        });
    }
    for (auto& typist : typists) typist.join();
    ASSERT_TRUE(runtime->runUntil([&] {
        std::lock_guard lock(mutex);
        return events.size() == count;
    }));

    onMain([&] { server->resetPairing(); });
    for (auto& device : devices) {
        const auto ending = device->expectClosed();
        ASSERT_TRUE(ending.byeReason);
    }
    ASSERT_TRUE(runtime->runUntil([&] {
        bool empty = false;
        onMain([&] { empty = server->sessions().empty() && !server->active(); });
        return empty;
    }));

    onMain([&] { server.reset(); });
    loop.stopMain();
}

// The runtime's stop (what SIGTERM ends in) waits for the work its workers are running: a long
// text is typed a slice at a time, so a stop in the middle of it comes at once.
TEST(HostServerConcurrency, AStopInTheMiddleOfALongTextComesAtOnce) {
    RealMainLoop loop;
    auto& runtime = loop.runtime;
    const auto onMain = [&](std::function<void()> work) { loop.onMain(std::move(work)); };
    std::shared_ptr<host::HostServer> server;
    std::atomic<std::uint16_t> port{0};
    ScriptedDevice device(*runtime, testsupport::DeviceIdentity{{"typist", "Typist", "ipad"}});
    const auto key = device.publicKey();
    onMain([&] {
        server = loop.makeServer();
        server->onEvent = [&](const host::HostServer::Event& event) {
            if (std::holds_alternative<host::HostServer::Listening>(event)) port = server->listeningPort();
        };
        server->start();
        server->context().trusted->add(
            {"typist", "Typist", "ipad", platform::Bytes(key.begin(), key.end()), std::chrono::system_clock::now()});
    });
    ASSERT_TRUE(runtime->runUntil([&] { return port != 0; }));
    device.reconnect(port);
    ASSERT_TRUE(device.expect<Message::Authenticated>());

    device.send(Message::Text{std::string(lynt::Wire::maxFrameBytes - 1024, 'a')});
    device.send(Message::Ping{1});
    ASSERT_TRUE(device.expect<Message::Pong>());

    loop.stopMain();
    auto stopped = std::async(std::launch::async, [&] { runtime->stop(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the stop waited for the typing";
    stopped.wait();
    server.reset();
}

} // namespace
