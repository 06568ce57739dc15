/*
 * Starts a host server on loopback and offers steps that take a scripted device through pairing or
 * reconnecting and then hello. Each step starts an exchange and drives the runtime until the
 * server's own state shows the outcome. pair() or trustAndReconnect() has to come before
 * sayHello(), because sessionOf() finds only authorized sessions.
 */
#include "Tests/Support/HostServerFixture.h"

#include "Host/System/PairingWindow.h"
#include "Host/System/TrustedDevices.h"

#include <chrono>

namespace testsupport {

void HostServerFixture::SetUp() {
    identity = std::make_shared<host::HostIdentity>(defaults, keychain);
    startServer(options());
}

void HostServerFixture::TearDown() {
    // The server goes first; the runtime then finishes the work this left queued while the
    // fixture's members are still alive.
    server.reset();
    runtime->runUntilIdle();
}

host::HostServer::Options loopbackServerOptions(const TemporaryFolder& folder,
                                                std::shared_ptr<platform::keychain::Keychain> keychain,
                                                std::shared_ptr<platform::ServiceAdvertiser> advertiser) {
    host::HostServer::Options o;
    // Port 0 makes the system choose a free port, so tests running side by side do not collide.
    o.port = 0;
    o.bindAddress = "127.0.0.1";
    o.datagrams.host = "127.0.0.1";
    o.datagrams.port = 0;
    o.usbmuxSocket = (folder / "usbmuxd").string();
    o.advertiser = std::move(advertiser);
    o.keychain = std::move(keychain);
    return o;
}

host::HostServer::Options HostServerFixture::options() { return loopbackServerOptions(folder, keychain, advertiser); }

void HostServerFixture::startServer(host::HostServer::Options o) {
    // The old server is gone and its lines are cleared before the new one starts, so the wait
    // below cannot end on an old event.
    server.reset();
    events_.clear();
    server = host::HostServer::make(*runtime, identity, std::move(o));
    server->onEvent = [this](const host::HostServer::Event& event) {
        std::visit(
            [this](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, host::HostServer::Failed>) events_.push_back("failed: " + e.text);
                else if constexpr (std::is_same_v<E, host::HostServer::Connected>) events_.push_back("connected " + e.deviceName);
                else if constexpr (std::is_same_v<E, host::HostServer::Paired>) events_.push_back("paired " + e.deviceName);
                else if constexpr (std::is_same_v<E, host::HostServer::Listening>) events_.push_back("listening");
                else events_.push_back("disconnected");
            },
            event);
    };
    server->start();
    // Any first event ends the wait, a failure as well as listening, so a test that expects a
    // failed start can read it from events().
    runUntil([&] { return !events_.empty(); });
}

bool HostServerFixture::runUntil(const std::function<bool()>& done) {
    return runtime->runUntil(done, std::chrono::seconds(10));
}

bool HostServerFixture::pair(ScriptedDevice& device) {
    const auto code = server->context().pairing->open();
    device.pair(port(), code);
    // The device's view alone is not enough: its session must be authorized on the server too
    // before a test goes on.
    return device.waitAuthenticated() && runUntil([&] {
               auto session = sessionOf(device);
               return session && session->isAuthorized();
           });
}

bool HostServerFixture::trustAndReconnect(ScriptedDevice& device) {
    const auto& intro = device.identity().intro;
    const auto key = device.publicKey();
    // The entry must be in the store before the device reconnects, as no pairing code is involved
    // here.
    server->context().trusted->add(host::TrustedDevice{intro.deviceID, intro.deviceName, intro.deviceKind,
                                                       platform::Bytes(key.begin(), key.end()),
                                                       std::chrono::system_clock::now()});
    device.reconnect(port());
    return device.waitAuthenticated() && runUntil([&] {
               auto session = sessionOf(device);
               return session && session->isAuthorized();
           });
}

bool HostServerFixture::sayHello(ScriptedDevice& device) {
    device.sendHello();
    return runUntil([&] {
        auto session = sessionOf(device);
        return session && server->active() == session;
    });
}

std::shared_ptr<host::HostSession> HostServerFixture::sessionOf(const ScriptedDevice& device) const {
    // A connection that is not yet authorized is passed over, so the callers' waits continue until
    // it is.
    for (const auto& session : server->sessions())
        if (session->isAuthorized() && session->deviceID == device.identity().intro.deviceID) return session;
    return nullptr;
}

} // namespace testsupport
