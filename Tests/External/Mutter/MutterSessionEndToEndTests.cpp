#include "Host/Net/HostServer.h"
#include "Host/Net/HostSession.h"
#include "Host/System/HostIdentity.h"
#include "Host/System/TrustedDevices.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Mutter/MutterDesktop.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimDesktop.h"
#include "Tests/Support/FakeAdvertiser.h"
#include "Tests/Support/MutterSandbox.h"
#include "Tests/Support/ScriptedDevice.h"
#include "Tests/Support/StreamDecoder.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using lynt::Message;
using namespace std::chrono_literals;

namespace {

// The host streams a headless GNOME Wayland desktop to a scripted device: mutter's virtual
// monitor shaped to the device, captured over PipeWire, encoded and decoded on the device.
TEST(MutterSessionEndToEnd, ADeviceGetsADecodablePictureOfAVirtualDisplayShapedToIt) {
    auto gnome = testsupport::MutterSandbox::start();
    if (!gnome->ready()) GTEST_SKIP() << gnome->whyNot();
    auto runtime = platform::Runtime::makeSystem(4);
    std::string error;
    auto desktop = platform::MutterDesktop::open(*runtime, error);
    ASSERT_TRUE(desktop) << error;
    // What GNOME Wayland serves, and the simulated computer's system services and sound beside it.
    platform::SimDesktop sim(*runtime);
    platform::Desktop mac = sim.platform();
    const platform::Desktop gnomePlatform = desktop->platform();
    mac.displays = gnomePlatform.displays;
    mac.virtualDisplays = gnomePlatform.virtualDisplays;
    mac.windowList = gnomePlatform.windowList;
    mac.accessibility = gnomePlatform.accessibility;
    mac.workspace = gnomePlatform.workspace;
    mac.events = gnomePlatform.events;
    mac.pasteboard = gnomePlatform.pasteboard;
    mac.overlays = gnomePlatform.overlays;
    mac.privacy = gnomePlatform.privacy;
    mac.power = gnomePlatform.power;
    mac.mainQueue = runtime->mainQueue();
    mac.clock = &runtime->clock();
    platform::ScopedDesktop installed(mac);

    testsupport::TemporaryFolder folder;
    platform::UserDefaults defaults(folder / "defaults.json");
    auto keychain = std::make_shared<platform::keychain::MemoryKeychain>();
    auto identity = std::make_shared<host::HostIdentity>(defaults, keychain);
    host::HostServer::Options options;
    options.port = 0;
    options.bindAddress = "127.0.0.1";
    options.datagrams.host = "127.0.0.1";
    options.datagrams.port = 0;
    options.usbmuxSocket = (folder / "usbmuxd").string();
    options.advertiser = std::make_shared<testsupport::FakeAdvertiser>();
    options.keychain = keychain;
    // The main queue runs on a thread of its own, as the application's loop would.
    std::atomic<bool> stopping{false};
    std::thread mainLoop([&] {
        while (!stopping) {
            runtime->pollMain();
            std::this_thread::sleep_for(1ms);
        }
    });
    struct Join {
        std::atomic<bool>& stopping;
        std::thread& thread;
        ~Join() {
            stopping = true;
            thread.join();
        }
    } join{stopping, mainLoop};
    std::shared_ptr<host::HostServer> server;
    std::atomic<std::uint16_t> port{0};
    runtime->mainQueue()->async([&] {
        server = host::HostServer::make(*runtime, identity, options);
        server->start();
    });
    ASSERT_TRUE(runtime->runUntil([&] {
        std::promise<std::uint16_t> listening;
        runtime->mainQueue()->async([&] { listening.set_value(server ? server->listeningPort() : 0); });
        port = listening.get_future().get();
        return port != 0;
    }));

    testsupport::ScriptedDevice device(*runtime, {{"device-1", "Anna's iPad", "ipad"}}, 20s);
    const auto key = device.publicKey();
    server->context().trusted->add(host::TrustedDevice{"device-1", "Anna's iPad", "ipad",
                                                       platform::Bytes(key.begin(), key.end()),
                                                       std::chrono::system_clock::now()});
    device.reconnect(port);
    ASSERT_TRUE(device.waitAuthenticated());
    device.sendHello();
    auto welcome = device.expect<Message::Welcome>();
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(welcome->welcome.shapedToDevice);
    auto format = device.expect<Message::VideoFormat>();
    ASSERT_TRUE(format);
    auto frame = device.expect<Message::VideoFrame>();
    ASSERT_TRUE(frame);
    testsupport::StreamDecoder decoder(format->format.codec);
    decoder.format(format->format);
    auto picture = decoder.decode(frame->frame);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, welcome->welcome.display.pixelWidth);
    EXPECT_EQ(picture->height, welcome->welcome.display.pixelHeight);
    // The virtual display is mutter's monitor, beside the desktop's own.
    std::vector<platform::DisplayID> active;
    mac.displays->activeDisplayList(active);
    EXPECT_EQ(active.size(), 2u);

    std::weak_ptr<host::HostSession> session;
    {
        std::promise<std::weak_ptr<host::HostSession>> active;
        runtime->mainQueue()->async([&] { active.set_value(server->active()); });
        session = active.get_future().get();
    }
    device.bye("done");
    runtime->runUntil([&] {
        std::promise<bool> ended;
        runtime->mainQueue()->async([&] { ended.set_value(server->active() == nullptr); });
        return ended.get_future().get();
    });
    std::promise<void> released;
    runtime->mainQueue()->async([&] {
        server.reset();
        released.set_value();
    });
    released.get_future().wait();
    // The session and what it made (the virtual display) go before the platform does.
    EXPECT_TRUE(runtime->runUntil([&] { return session.expired(); }));
    EXPECT_TRUE(runtime->runUntil([&] {
        mac.displays->activeDisplayList(active);
        return active.size() == 1;
    }));
}

} // namespace
