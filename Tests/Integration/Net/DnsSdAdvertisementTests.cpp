#include "Host/Net/HostServer.h"
#include "Host/System/ComputerName.h"
#include "Host/System/HostIdentity.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Network/AvahiAdvertiser.h"
#include "Tests/Support/AvahiSandbox.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/SimDesktopFixture.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using testsupport::AvahiSandbox;

namespace {

// The real Avahi daemon, alone on loopback in namespaces of the test's own.
class DnsSdAdvertisement : public testsupport::SimDesktopFixture {
protected:
    AvahiSandbox avahi;

    // A skip here also keeps the test body from running, so the bodies can count on a working
    // daemon.
    void SetUp() override {
        if (!avahi.available()) GTEST_SKIP() << "no private Avahi daemon: " << avahi.why();
    }

    // Browses until a service with this name satisfies `accept`, for up to 20 s of real time.
    std::optional<AvahiSandbox::Service> find(const std::string& name,
                                              const std::function<bool(const AvahiSandbox::Service&)>& accept) {
        // The daemon is a process of its own, so the deadline is on the steady clock and the loop
        // sleeps for real between browses.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            // Work queued on the test's runtime gets its turn before each browse; this loop holds
            // the test's thread, so a pending update would otherwise wait until it ends.
            runtime->runUntilIdle();
            for (const auto& service : avahi.browse("_lynt._tcp"))
                if (service.name == name && accept(service)) return service;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }
    std::optional<AvahiSandbox::Service> findState(const std::string& state) {
        // A service without an "s" entry counts as no match, and the search goes on. Capturing
        // `state` by reference is fine because `find` calls the lambda only before it returns.
        return find(host::computerName(), [&](const auto& service) {
            auto it = service.txt.find("s");
            return it != service.txt.end() && it->second == state;
        });
    }
};

TEST_F(DnsSdAdvertisement, TheServerIsFoundWithItsIdentityPortAndChangingState) {
    testsupport::TemporaryFolder folder;
    platform::UserDefaults defaults(folder / "defaults.json");
    auto keychain = std::make_shared<platform::keychain::MemoryKeychain>();
    auto identity = std::make_shared<host::HostIdentity>(defaults, keychain);
    // The null pointer stands where the concurrency test passes a fake advertiser: here the
    // announcement has to reach the daemon, or `findState` would find nothing.
    auto server = host::HostServer::make(*runtime, identity, testsupport::loopbackServerOptions(folder, keychain, nullptr));
    bool listening = false;
    server->onEvent = [&](const host::HostServer::Event& event) {
        // Once set, the flag stays set whatever events follow.
        listening = listening || std::holds_alternative<host::HostServer::Listening>(event);
    };
    server->start();
    ASSERT_TRUE(runtime->runUntil([&] { return listening; }));

    const auto ready = findState("ok");
    ASSERT_TRUE(ready) << "the service never appeared as ready";
    EXPECT_EQ(ready->type, "_lynt._tcp");
    EXPECT_EQ(ready->address, "127.0.0.1");
    EXPECT_EQ(ready->port, server->listeningPort());
    EXPECT_EQ(ready->txt.at("id"), identity->hostID());
    EXPECT_EQ(ready->txt.at("v"), "2");
    // The three entries are "s", "id" and "v"; one more in the record fails the test.
    EXPECT_EQ(ready->txt.size(), 3u);

    server->accepting = false;
    server->updateAdvertisement();
    EXPECT_TRUE(findState("off"));

    // Accepting goes back on first, so that the missing permission alone accounts for "perm".
    server->accepting = true;
    world().trusted = false;
    server->updateAdvertisement();
    EXPECT_TRUE(findState("perm"));
}

TEST_F(DnsSdAdvertisement, ATakenNameGetsTheAlternativeTheDaemonOffers) {
    avahi.spawn({"/usr/bin/avahi-publish", "-s", "Ovalis Test Mac", "_lynt._tcp", "1234", "s=other"});
    // The other publisher must own the name before ours asks for it, or ours could get the plain
    // name. Port 1234 marks its service and port 4321 marks ours.
    ASSERT_TRUE(find("Ovalis Test Mac", [](const auto& service) { return service.port == 1234; }));

    auto advertiser = platform::AvahiAdvertiser::make();
    std::vector<std::string> errors;
    advertiser->setErrorHandler([&](const std::string& text) { errors.push_back(text); });
    advertiser->publish({"Ovalis Test Mac", "_lynt._tcp", "", 4321, {{"s", "ok"}}});
    const auto renamed = find("Ovalis Test Mac #2", [](const auto& service) { return service.port == 4321; });
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->txt.at("s"), "ok");

    // A new TXT record keeps the service and its new name.
    advertiser->publish({"Ovalis Test Mac", "_lynt._tcp", "", 4321, {{"s", "busy"}}});
    EXPECT_TRUE(find("Ovalis Test Mac #2", [](const auto& service) { return service.txt.at("s") == "busy"; }));

    advertiser->withdraw();
    const auto until = std::chrono::steady_clock::now() + 10s;
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < until) {
        // Each pass starts from true and a single service on port 4321 clears it. The other
        // publisher's service on port 1234 may stay, and an empty browse counts as gone.
        gone = true;
        for (const auto& service : avahi.browse("_lynt._tcp")) gone = gone && service.port != 4321;
        if (!gone) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(gone);
    // The streamed text is evaluated only when the expectation fails, so `front()` is not called
    // on an empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A DNS label holds 63 bytes: a longer name is cut at a character boundary.
TEST_F(DnsSdAdvertisement, ALongNameIsCutToALabelAtACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\x89"; // "É", two bytes each
    auto advertiser = platform::AvahiAdvertiser::make();
    advertiser->publish({name, "_lynt._tcp", "", 4321, {{"s", "ok"}}});
    // The name is 40 characters of two bytes, 80 bytes in all. A cut at 63 would split the 32nd
    // character, so 31 whole characters remain, which is 62 bytes.
    EXPECT_TRUE(find(name.substr(0, 62), [](const auto& service) { return service.port == 4321; }));
}

} // namespace
