#include "Host/App/HostModel.h"
#include "Host/Net/HostSession.h"
#include "Host/System/ComputerName.h"
#include "Host/System/HostIdentity.h"
#include "Host/System/PairingWindow.h"
#include "Host/System/TrustedDevices.h"
#include "LyntKit/Channel/PairingLink.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Tests/Support/FakeAdvertiser.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/ScriptedDevice.h"
#include "Tests/Support/SimDesktopFixture.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using host::HostModel;
using Field = HostModel::Field;

namespace {

class HostModelTest : public testsupport::SimDesktopFixture {
protected:
    void SetUp() override {
        // ICU formats by the process-wide default locale, so it is fixed here. Otherwise expected
        // texts such as "2 hours ago" would depend on the machine's language.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    void TearDown() override {
        // The model goes first, then the runtime finishes work that is already queued while the
        // folder, keychain and advertiser still exist.
        model.reset();
        runtime->runUntilIdle();
    }

    HostModel::Options options() {
        HostModel::Options o;
        o.server = testsupport::loopbackServerOptions(folder, keychain, advertiser);
        o.identity = std::make_shared<host::HostIdentity>(defaults, keychain);
        o.preview = false;
        // The hook just counts, so a test can tell whether the model asked for a log file without
        // one being written.
        o.startLogFile = [this] { ++logFileStarts; };
        return o;
    }

    void start(HostModel::Options o) {
        model = HostModel::make(*runtime, std::move(o));
        // The observer is added after make() returns, so whatever the model announces during
        // construction is not recorded.
        model->addObserver([this](Field field) { changes.push_back(field); });
    }
    void startReady() {
        start(options());
        ASSERT_TRUE(runUntil([&] { return model->status() == HostModel::Status::ready(); }));
        // Start-up announces changes of its own. Dropping them lets count() begin at zero.
        changes.clear();
    }

    bool runUntil(const std::function<bool()>& done) { return runtime->runUntil(done, 10s); }
    int count(Field field) const { return int(std::count(changes.begin(), changes.end(), field)); }

    void trust(const std::string& id, const std::string& name, const std::string& kind,
               std::chrono::system_clock::time_point pairedAt) {
        // Writes to the server's store directly, bypassing pairing, so tests call refreshDevices()
        // before they look at the model's list. The key is 32 filler bytes.
        model->server()->context().trusted->add(host::TrustedDevice{id, name, kind, platform::Bytes(32, 7), pairedAt});
    }

    // Pairs with the code the model shows and says hello; true once it is the active session.
    bool pairAndHello(testsupport::ScriptedDevice& device) {
        // The code exists once pairing is open, so openPairing() has to come before pairingCode()
        // is dereferenced. Hello is sent after authentication, and the model then reports the
        // device as connected.
        model->openPairing();
        device.pair(model->server()->listeningPort(), *model->pairingCode());
        if (!device.waitAuthenticated()) return false;
        device.sendHello();
        return runUntil([&] { return model->status().kind == HostModel::Status::Kind::connected; });
    }

    // The folder is declared first because defaults builds its file path from it during
    // construction.
    testsupport::TemporaryFolder folder;
    platform::UserDefaults defaults{folder / "defaults.json"};
    std::shared_ptr<platform::keychain::MemoryKeychain> keychain = std::make_shared<platform::keychain::MemoryKeychain>();
    std::shared_ptr<testsupport::FakeAdvertiser> advertiser = std::make_shared<testsupport::FakeAdvertiser>();
    std::shared_ptr<HostModel> model;
    // Fields in the order they were announced, repeats included, so count() can prove that a
    // change was announced once and not twice.
    std::vector<Field> changes;
    int logFileStarts = 0;
};

TEST(HostModelPreview, OnlyExactlyOneCountsAsPreview) {
    EXPECT_TRUE(HostModel::isPreviewValue("1"));
    // The comparison is exact: a trailing space or a leading zero is enough to fail it, and a null
    // pointer counts as no preview.
    for (const char* other : {"0", "", "true", "1 ", "01"}) EXPECT_FALSE(HostModel::isPreviewValue(other)) << other;
    EXPECT_FALSE(HostModel::isPreviewValue(nullptr));
}

TEST_F(HostModelTest, StartsTheLogFileAndTheServerThenBecomesReady) {
    start(options());
    // The runtime has not been run since make() returned, so the listener has had no chance to
    // come up and the first status is still visible.
    EXPECT_EQ(model->status(), HostModel::Status::starting());
    EXPECT_EQ(model->statusText(), "Starting\u2026");
    EXPECT_EQ(logFileStarts, 1);
    ASSERT_TRUE(runUntil([&] { return model->status() == HostModel::Status::ready(); }));
    EXPECT_EQ(model->statusText(), "Waiting for your iPhone or iPad");
    EXPECT_NE(model->server()->listeningPort(), 0);
    EXPECT_TRUE(model->accepting());
    EXPECT_FALSE(model->showingPairing());
}

TEST_F(HostModelTest, APreviewWiresTheServerButStartsNothing) {
    auto o = options();
    o.preview = true;
    start(std::move(o));
    // Gives any queued start-up work the chance to run, so the checks below show that nothing was
    // started and not merely that it was too early to tell.
    runtime->runUntilIdle();
    EXPECT_EQ(logFileStarts, 0);
    EXPECT_EQ(model->server()->listeningPort(), 0);
    EXPECT_EQ(model->status(), HostModel::Status::starting());
    EXPECT_TRUE(model->devices().empty());
    EXPECT_TRUE(model->server()->onEvent);
}

TEST_F(HostModelTest, AListenerFailureIsShownWithItsText) {
    // This socket keeps a port occupied for the whole test. The server is then told to use that
    // same port, so its listener has to fail.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);

    auto o = options();
    // getsockname reports the port in network byte order, while the server option takes a plain
    // number.
    o.server->port = ntohs(address.sin_port);
    start(std::move(o));
    // Just the kind is compared, because the failure text depends on the system error.
    EXPECT_TRUE(runUntil([&] { return model->status().kind == HostModel::Status::Kind::failed; }));
    EXPECT_FALSE(model->status().text.empty());
    EXPECT_EQ(model->statusText(), "Can\u2019t listen: " + model->status().text);
    ::close(blocker);
}

TEST_F(HostModelTest, AcceptingFollowsTheToggleAndNotifiesOnlyOnChange) {
    startReady();
    model->setAccepting(false);
    EXPECT_EQ(model->statusText(), "Not accepting connections");
    EXPECT_FALSE(model->server()->accepting);
    EXPECT_EQ(advertiser->txt("s"), "off");
    // Setting the same value again must stay silent, so the count remains 1. The real change back
    // to true brings it to 2.
    model->setAccepting(false);
    EXPECT_EQ(count(Field::accepting), 1);
    model->setAccepting(true);
    EXPECT_EQ(model->statusText(), "Waiting for your iPhone or iPad");
    EXPECT_EQ(count(Field::accepting), 2);
}

TEST_F(HostModelTest, PermissionsAreReadAgainOnRequest) {
    startReady();
    // Changing the simulated Mac does not reach the model until refreshPermissions() is called.
    // The second refresh finds the same values and announces nothing, so the count stays at 1.
    world().screenCaptureAllowed = false;
    model->refreshPermissions();
    EXPECT_FALSE(model->screenRecordingAllowed());
    EXPECT_TRUE(model->accessibilityAllowed());
    EXPECT_EQ(advertiser->txt("s"), "perm");
    model->refreshPermissions();
    EXPECT_EQ(count(Field::screenRecordingAllowed), 1);
    EXPECT_EQ(count(Field::accessibilityAllowed), 0);
}

TEST_F(HostModelTest, DevicesAreListedNewestFirstWithARelativeDate) {
    startReady();
    // The devices are added as a, b, c but must be listed by pairing time: b at 2 hours, c at 2.5
    // hours, a at 26 hours. The half hour is dropped, so c also reads "2 hours ago", and 26 hours
    // reads "yesterday".
    const auto now = std::chrono::system_clock::now();
    trust("a", "Old iPhone", "iphone", now - 26h);
    trust("b", "New iPad", "ipad", now - 2h);
    // The kind is matched with its exact case: "iPad" is not "ipad", so this entry is expected
    // with false where b has true.
    trust("c", "Odd", "iPad", now - 2h - 30min);
    model->refreshDevices();

    const std::vector<host::PanelDevice> expected{
        {"b", "New iPad", true, "Paired 2 hours ago", false},
        {"c", "Odd", false, "Paired 2 hours ago", false},
        {"a", "Old iPhone", false, "Paired yesterday", false},
    };
    EXPECT_EQ(model->devices(), expected);
    // Three devices were added, but one refresh announces the list once.
    EXPECT_EQ(count(Field::devices), 1);
    EXPECT_FALSE(model->session());

    // Nothing changed: the list is not announced again, the session (without equality) is.
    changes.clear();
    model->refreshDevices();
    EXPECT_EQ(count(Field::devices), 0);
    EXPECT_EQ(count(Field::session), 1);
}

TEST_F(HostModelTest, PairingASessionAndStoppingAcceptingEndToEnd) {
    startReady();
    testsupport::ScriptedDevice device(*runtime, {{"phone-1", "Anna's iPad", "ipad"}});
    model->openPairing();
    EXPECT_TRUE(model->showingPairing());
    ASSERT_TRUE(model->pairingCode());
    EXPECT_EQ(model->pairingCode()->size(), 6u);

    ASSERT_TRUE(pairAndHello(device));
    // The paired event closed the pane and withdrew the code.
    EXPECT_FALSE(model->showingPairing());
    EXPECT_FALSE(model->pairingCode());
    EXPECT_FALSE(model->server()->context().pairing->currentCode());
    EXPECT_EQ(model->lastPaired(), "Anna's iPad");
    EXPECT_EQ(model->status(), HostModel::Status::connected("Anna's iPad"));
    EXPECT_EQ(model->statusText(), "In use on Anna's iPad");
    ASSERT_TRUE(model->session());
    EXPECT_EQ(model->session()->name, "Anna's iPad");
    EXPECT_EQ(model->session()->route, "Network");
    ASSERT_EQ(model->devices().size(), 1u);
    EXPECT_EQ(model->devices()[0], (host::PanelDevice{"phone-1", "Anna's iPad", true, "Connected", true}));

    model->openPairing();
    EXPECT_FALSE(model->lastPaired());
    model->closePairing();

    model->setAccepting(true);
    EXPECT_TRUE(model->server()->active()); // turning it on ends nothing
    model->setAccepting(false);
    const auto ending = device.expectClosed();
    EXPECT_EQ(ending.byeReason, "The computer stopped accepting connections.");
    ASSERT_TRUE(runUntil([&] { return model->status() == HostModel::Status::ready(); }));
    EXPECT_FALSE(model->session());
    EXPECT_EQ(model->devices()[0].detail.rfind("Paired ", 0), 0u);
}

TEST_F(HostModelTest, AnExpiredCodeIsReplacedOnTheNextTickWhileThePaneIsOpen) {
    startReady();
    model->openPairing();
    const auto first = *model->pairingCode();
    // At 119 seconds the code is still the first one. The next step reaches 120.5 seconds, by
    // which time the model and the pairing window must again agree on a code that has not expired.
    advance(119);
    EXPECT_EQ(model->pairingCode(), first);
    advance(1.5);
    ASSERT_TRUE(model->pairingCode());
    EXPECT_EQ(model->server()->context().pairing->currentCode(), model->pairingCode());
    EXPECT_FALSE(model->server()->context().pairing->isExpired());

    // A code withdrawn by the window (redeemed, too many failures) is not brought back by a tick.
    model->server()->context().pairing->close();
    advance(0.1);
    EXPECT_FALSE(model->pairingCode());
    advance(300);
    EXPECT_FALSE(model->pairingCode());
    EXPECT_TRUE(model->showingPairing());

    model->closePairing();
    changes.clear();
    // With the pane closed, five minutes pass without a single announcement, so no code is renewed
    // in the background.
    advance(300);
    EXPECT_TRUE(changes.empty());
}

TEST_F(HostModelTest, TheLinkIsCopiedConcealedAndOnlyWithACode) {
    startReady();
    auto* pasteboard = mac.platform().pasteboard;
    // The change count shows whether the pasteboard was written at all. Without a code there is no
    // link, and the user's own contents stay in place.
    const auto before = pasteboard->changeCount();
    model->copyPairingLink();
    EXPECT_EQ(pasteboard->changeCount(), before);
    EXPECT_FALSE(model->pairingURL());

    model->openPairing();
    const auto url = model->pairingURL();
    ASSERT_TRUE(url);
    // Parsing the link back checks its fields one by one without depending on how the URL is laid
    // out.
    const auto link = lynt::PairingLink::parse(*url);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->hostID, model->identity()->hostID());
    EXPECT_EQ(link->hostName, host::computerName());
    EXPECT_EQ(link->code, *model->pairingCode());
    EXPECT_EQ(link->port, 7790);
    EXPECT_EQ(link->address, model->localAddress());

    model->copyPairingLink();
    EXPECT_EQ(pasteboard->stringForType(platform::pasteboardType::string), *url);
    // This extra type marks the text as confidential, a convention clipboard managers follow to
    // keep such text out of their history.
    EXPECT_EQ(pasteboard->stringForType("org.nspasteboard.ConcealedType"), "");
}

} // namespace
