/*
 * Runs the host server on virtual time against a fake usbmuxd and checks when it asks the daemon
 * for tunnels. SetUp needs its order: first the fixture, then the daemon, then a 5 s step of the
 * clock that brings the server's Listen. Attach events are written to the client that sent that
 * Listen. The tests count Connect requests, stopping the clock 1 ms short of the expected retry
 * and then stepping onto it.
 */
#include "Host/Net/HostServer.h"
#include "Host/System/PairingWindow.h"
#include "Tests/Support/FakeUsbmuxd.h"
#include "Tests/Support/HostServerFixture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::FakeUsbmuxd;

namespace {

// The server's USB watcher on a fake daemon in the fixture's folder, which joins each tunnel to
// the scripted device's connection.
class UsbmuxSessionTest : public testsupport::HostServerFixture {
protected:
    void SetUp() override {
        HostServerFixture::SetUp();
        // The watcher's first Listen found no daemon; it tries again 5 s later.
        daemon = std::make_unique<FakeUsbmuxd>(*runtime, folder / "usbmuxd");
        devicePort = daemon->acceptDevices();
        runtime->advance(5s);
        ASSERT_TRUE(runUntil([&] { return !daemon->requestsOf("Listen").empty(); }));
        listenClient = daemon->requestsOf("Listen").back().client;
    }
    void TearDown() override {
        // The daemon was built on the fixture's runtime and folder, so it goes first, while both
        // are still there.
        daemon.reset();
        HostServerFixture::TearDown();
    }

    std::size_t connects() const { return daemon->requestsOf("Connect").size(); }

    std::unique_ptr<FakeUsbmuxd> daemon;
    std::uint16_t devicePort = 0;
    std::size_t listenClient = 0;
};

TEST_F(UsbmuxSessionTest, ADeviceOnTheCablePairsSaysHelloAndIsBackASecondAfterItsSession) {
    daemon->write(listenClient, FakeUsbmuxd::attached(12));
    ASSERT_TRUE(runUntil([&] { return connects() == 1; }));

    testsupport::ScriptedDevice device(*runtime, {.intro = {"usb-1", "Anna's iPad", "ipad"}});
    device.pair(devicePort, server->context().pairing->open());
    ASSERT_TRUE(device.waitAuthenticated());
    ASSERT_TRUE(device.expect<lynt::Message::HostInfo>());
    ASSERT_TRUE(sayHello(device));
    const auto session = sessionOf(device);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->route.usbDeviceID, 12);
    device.send(lynt::Message::Ping{5});
    EXPECT_EQ(device.expect<lynt::Message::Pong>()->value, 5u);

    // The session ends; having said hello, the device gets its next tunnel 1 s later.
    device.bye("done");
    ASSERT_TRUE(runUntil([&] { return server->sessions().empty(); }));
    // Stops at 999 ms and gives the sockets 30 ms to deliver a Connect that came too soon; the
    // last millisecond then makes it due.
    runtime->advance(999ms);
    runtime->runUntil([] { return false; }, 30ms);
    EXPECT_EQ(connects(), 1u);
    runtime->advance(1ms);
    EXPECT_TRUE(runUntil([&] { return connects() == 2; }));
    EXPECT_EQ(events(), (std::vector<std::string>{"listening", "paired Anna's iPad", "connected Anna's iPad",
                                                  "disconnected"}));
}

TEST_F(UsbmuxSessionTest, ATunnelRefusedWhileNotAcceptingWaitsTenSeconds) {
    server->accepting = false;
    daemon->write(listenClient, FakeUsbmuxd::attached(3));
    ASSERT_TRUE(runUntil([&] { return connects() == 1; }));
    // The wait must start before the clock moves, so the test first sees the refused tunnel closed
    // at the daemon's end.
    ASSERT_TRUE(runUntil([&] { return !daemon->isOpen(daemon->requestsOf("Connect").back().client); }));
    runtime->advance(9999ms);
    runtime->runUntil([] { return false; }, 30ms);
    EXPECT_EQ(connects(), 1u);
    runtime->advance(1ms);
    EXPECT_TRUE(runUntil([&] { return connects() == 2; }));
}

} // namespace
