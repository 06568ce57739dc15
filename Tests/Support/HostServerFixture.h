#pragma once

// A HostServer on loopback over the simulated computer, for end-to-end tests with ScriptedDevice:
// an ephemeral TCP port on 127.0.0.1, a UDP endpoint on an ephemeral port, a fake advertiser, an
// in-memory keychain, user defaults and a usbmux socket path in a temporary folder. The server is
// started in SetUp and the events it reported are kept as lines ("listening", "failed: ...",
// "connected Anna's iPad", "paired Anna's iPad", "disconnected").
//
//   class MyTest : public testsupport::HostServerFixture {};
//   TEST_F(MyTest, ...) {
//       testsupport::ScriptedDevice device(*runtime);
//       pairAndSayHello(device);                  // paired with the window's code, hello sent, active
//       ...
//   }

#include "Host/Net/HostServer.h"
#include "Host/System/HostIdentity.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Tests/Support/FakeAdvertiser.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ScriptedDevice.h"
#include "Tests/Support/SimDesktopFixture.h"
#include "Tests/Support/TemporaryFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Server options that stay on loopback: TCP and UDP on ephemeral ports of 127.0.0.1, the usbmux
// socket path inside `folder`, the keychain given, and the advertiser given (none: Avahi).
host::HostServer::Options loopbackServerOptions(const TemporaryFolder& folder,
                                                std::shared_ptr<platform::keychain::Keychain> keychain,
                                                std::shared_ptr<platform::ServiceAdvertiser> advertiser);

class HostServerFixture : public SimDesktopFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The server's options as SetUp uses them; a test may change them and call startServer().
    host::HostServer::Options options();
    void startServer(host::HostServer::Options options);

    std::uint16_t port() const { return server->listeningPort(); }
    std::vector<std::string> events() const { return events_; }
    // Runs until the condition holds (real I/O included), bounded.
    bool runUntil(const std::function<bool()>& done);

    // Opens the pairing window and pairs the device with its code; true once authenticated.
    bool pair(ScriptedDevice& device);
    // Adds the device to the trust store and reconnects it; true once authenticated.
    bool trustAndReconnect(ScriptedDevice& device);
    // Sends hello and waits until the session is the server's active one.
    bool sayHello(ScriptedDevice& device);
    // The server's session of the device, if any.
    std::shared_ptr<host::HostSession> sessionOf(const ScriptedDevice& device) const;

    LogCapture log;
    TemporaryFolder folder;
    platform::UserDefaults defaults{folder / "defaults.json"};
    std::shared_ptr<platform::keychain::MemoryKeychain> keychain = std::make_shared<platform::keychain::MemoryKeychain>();
    std::shared_ptr<host::HostIdentity> identity;
    std::shared_ptr<FakeAdvertiser> advertiser = std::make_shared<FakeAdvertiser>();
    std::shared_ptr<host::HostServer> server;

private:
    std::vector<std::string> events_;
};

} // namespace testsupport
