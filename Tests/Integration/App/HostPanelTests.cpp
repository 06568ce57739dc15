/*
 * Tests the host's panel, its window and the setup window on an offscreen Qt application, above a
 * HostModel that is already listening. The panel turns the model into a state snapshot and offers
 * actions, which change the model or call hooks that merely count here. Permission changes are
 * made in the simulated Mac and reach the model through a refresh, called by the test, polled by
 * the panel or repeated by the setup window. Timing is checked by moving the runtime's clock with
 * advance().
 */
#include "Host/App/HostModel.h"
#include "Host/App/HostPanel.h"
#include "Host/App/HostPanelContent.h"
#include "Host/App/HostPanelWindow.h"
#include "Host/App/HostUpdates.h"
#include "Host/App/SetupWindow.h"
#include "Host/System/HostIdentity.h"
#include "Host/System/PairingWindow.h"
#include "Host/System/TrustedDevices.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Tests/Support/FakeAdvertiser.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/OffscreenQt.h"
#include "Tests/Support/SimMacFixture.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

using namespace std::chrono_literals;
using host::HostModel;
using host::HostPanel;

namespace {

class HostPanelTest : public testsupport::SimMacFixture {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is created.
        test::offscreenApp();
        HostModel::Options o;
        o.server = testsupport::loopbackServerOptions(folder, keychain, std::make_shared<testsupport::FakeAdvertiser>());
        o.identity = std::make_shared<host::HostIdentity>(defaults, keychain);
        o.preview = false;
        o.startLogFile = [] {};
        model = HostModel::make(*runtime, std::move(o));
        ASSERT_TRUE(runtime->runUntil([&] { return model->status() == HostModel::Status::ready(); }));
    }
    void TearDown() override {
        // The panel was built on the model, so it is released first. The runtime then drains what
        // both left queued.
        panel.reset();
        model.reset();
        runtime->runUntilIdle();
    }

    void makePanel(std::shared_ptr<host::HostUpdates> updates = nullptr) {
        HostPanel::Environment environment;
        // Counters replace the real dialog and windows, so a test can see that a request went out
        // while nothing opens.
        environment.activate = [this] { ++activations; };
        environment.confirmReset = [this] { ++confirmations; };
        environment.openSetup = [this] { ++setups; };
        // A second call replaces the earlier panel. Without updates the panel has no updater to
        // ask.
        panel = HostPanel::make(*runtime, model, std::move(updates), environment);
    }
    void revoke() {
        // Both steps are needed: the first changes the system's answer, the second makes the model
        // read it.
        world().screenCaptureAllowed = false;
        model->refreshPermissions();
    }

    testsupport::TemporaryFolder folder;
    platform::UserDefaults defaults{folder / "defaults.json"};
    std::shared_ptr<platform::keychain::MemoryKeychain> keychain = std::make_shared<platform::keychain::MemoryKeychain>();
    std::shared_ptr<HostModel> model;
    std::shared_ptr<HostPanel> panel;
    int activations = 0, confirmations = 0, setups = 0;
};

TEST(HostPanelSymbol, TheMenuBarIconFollowsTheStatus) {
    // Starting and ready share one icon; a connection and a failure each have their own.
    EXPECT_EQ(HostPanel::statusSymbol(HostModel::Status::starting()), "iphone.gen3");
    EXPECT_EQ(HostPanel::statusSymbol(HostModel::Status::ready()), "iphone.gen3");
    EXPECT_EQ(HostPanel::statusSymbol(HostModel::Status::connected("A")), "iphone.gen3.radiowaves.left.and.right");
    EXPECT_EQ(HostPanel::statusSymbol(HostModel::Status::failed("x")), "exclamationmark.triangle");
}

TEST_F(HostPanelTest, TheSnapshotCarriesTheModel) {
    makePanel();
    // The state is a copy taken at this moment, so it has to be fetched again after each change to
    // the model.
    auto state = panel->state();
    EXPECT_EQ(state.statusText, "Waiting for your iPhone or iPad");
    EXPECT_TRUE(state.statusIsGood);
    EXPECT_FALSE(state.pairing);
    // This tests for an empty optional, meaning there is no updater, and not for a stored false.
    // With an updater the value is true, as checked at the end.
    EXPECT_FALSE(state.canCheckForUpdates);

    model->setAccepting(false);
    EXPECT_FALSE(panel->state().statusIsGood);
    // Accepting is restored before the permission is revoked, so the second bad status can come
    // from the missing permission alone.
    model->setAccepting(true);
    revoke();
    state = panel->state();
    EXPECT_FALSE(state.statusIsGood);
    EXPECT_FALSE(state.screenRecordingAllowed);

    model->openPairing();
    state = panel->state();
    ASSERT_TRUE(state.pairing);
    ASSERT_TRUE(state.pairing->code);
    const auto& code = *model->pairingCode();
    // The six characters are shown in two groups, so 123456 would read "123 456".
    EXPECT_EQ(*state.pairing->code, code.substr(0, 3) + " " + code.substr(3));
    ASSERT_TRUE(state.pairing->qr);
    EXPECT_FALSE(state.pairing->qr->isNull());

    auto updates = host::HostUpdates::make(runtime->mainQueue(), [] {}, "key",
                                           [] { return std::make_shared<host::StandInUpdaterController>(); });
    // Lets the updater finish starting before the new panel asks whether it can check.
    runtime->runUntilIdle();
    makePanel(updates);
    EXPECT_EQ(panel->state().canCheckForUpdates, std::optional<bool>(true));
}

TEST_F(HostPanelTest, PermissionsArePolledEveryTwoSecondsOnlyWhileOneIsMissingAndShown) {
    makePanel();
    world().screenCaptureAllowed = false;
    panel->appear(); // reads the permissions at once
    EXPECT_FALSE(model->screenRecordingAllowed());
    EXPECT_TRUE(panel->isPolling());

    world().screenCaptureAllowed = true;
    // The permission is back, but 1.9 seconds after the first reading no poll is due. Another 0.2
    // seconds passes the two-second mark, and the model catches up.
    advance(1.9);
    EXPECT_FALSE(model->screenRecordingAllowed());
    advance(0.2);
    EXPECT_TRUE(model->screenRecordingAllowed());
    EXPECT_FALSE(panel->isPolling()); // both granted: the loop ends

    // Missing again while shown: polling starts again; hidden: it stops.
    revoke();
    // The panel reacts to the model's change while it is shown, so polling resumes without another
    // appear().
    EXPECT_TRUE(panel->isPolling());
    panel->disappear();
    EXPECT_FALSE(panel->isPolling());
    world().screenCaptureAllowed = true;
    // Ten seconds would have held several polls. The model still has the old answer, which proves
    // that none took place.
    advance(10);
    EXPECT_FALSE(model->screenRecordingAllowed());
}

TEST_F(HostPanelTest, HidingThePanelClosesPairingAndWithdrawsTheCode) {
    makePanel();
    panel->appear();
    model->openPairing();
    // The server's pairing window holds the code that devices are checked against, so hiding the
    // panel has to clear it there and not just in the model.
    ASSERT_TRUE(model->server()->context().pairing->currentCode());
    panel->disappear();
    EXPECT_FALSE(model->showingPairing());
    EXPECT_FALSE(model->server()->context().pairing->currentCode());
    EXPECT_FALSE(panel->state().pairing);
}

TEST_F(HostPanelTest, ResetAsksFirstAndThenForgetsEveryoneAndOpensPairing) {
    makePanel();
    model->server()->context().trusted->add(
        host::TrustedDevice{"d", "Phone", "iphone", platform::Bytes(32, 1), std::chrono::system_clock::now()});
    model->refreshDevices();
    auto actions = panel->actions();

    // The action merely raises the question. The device stays in the list until the answer comes.
    actions.resetPairing();
    EXPECT_TRUE(panel->confirmingReset());
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(model->devices().size(), 1u);
    panel->resetDismissed();
    EXPECT_FALSE(panel->confirmingReset());
    // Without a pending question a confirmation is ignored, so a stray or repeated answer cannot
    // erase the devices.
    panel->resetConfirmed(); // nothing is being confirmed
    EXPECT_EQ(model->devices().size(), 1u);

    actions.resetPairing();
    // This time the question is pending: the stored devices and the model's list are emptied
    // together, and pairing opens with a code so that devices can come back.
    panel->resetConfirmed();
    EXPECT_TRUE(model->devices().empty());
    EXPECT_TRUE(model->server()->context().trusted->all().empty());
    EXPECT_TRUE(model->showingPairing());
    EXPECT_TRUE(model->pairingCode());

    actions.endSession(); // no session: nothing happens
    actions.openSetup();
    EXPECT_EQ(setups, 1);
    actions.checkForUpdates();
    EXPECT_EQ(activations, 1);
}

TEST_F(HostPanelTest, ThePanelWindowRefreshesOnShowRedrawsOnChangeAndConfirmsReset) {
    makePanel();
    host::HostPanelWindow window(*runtime, panel);
    world().screenCaptureAllowed = false;
    // Showing the window makes the panel appear, which reads the permissions at once.
    window.showNear({});
    EXPECT_TRUE(panel->isShown());
    EXPECT_FALSE(window.content()->state().screenRecordingAllowed); // refreshed on appearance

    model->setAccepting(false);
    // Runs any queued redraw before the content is read.
    runtime->runUntilIdle();
    EXPECT_FALSE(window.content()->state().accepting);

    model->openPairing();
    runtime->runUntilIdle();
    EXPECT_TRUE(window.content()->state().pairing);
    // Hiding the window hides the panel as well, and that closes pairing.
    window.hide();
    EXPECT_FALSE(model->showingPairing());

    window.showNear({});
    // Called directly because the confirmReset hook in this fixture just counts and would not open
    // the box.
    window.presentResetConfirmation();
    auto* box = window.findChild<QMessageBox*>("resetConfirmation");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Every iPhone and iPad will need to pair again.");
    EXPECT_EQ(box->windowTitle(), "Reset pairing?");
    QAbstractButton* reset = nullptr;
    for (auto* button : box->buttons())
        if (button->text() == "Reset") reset = button;
    ASSERT_NE(reset, nullptr);
    // Puts the panel into the confirming state. Without this call the click below would be
    // ignored, because resetConfirmed() needs a pending question.
    panel->actions().resetPairing();
    reset->click();
    EXPECT_FALSE(panel->confirmingReset());
    EXPECT_TRUE(model->showingPairing());
}

TEST_F(HostPanelTest, TheSetupWindowRefreshesAtOnceAndEveryTwoSecondsWhileOpen) {
    // With both permissions granted the window does not ask to be shown. A missing one changes
    // that, unless the second argument is true.
    EXPECT_FALSE(host::SetupWindow::showsAtLaunch(*model, false));
    world().screenCaptureAllowed = false;
    model->refreshPermissions();
    EXPECT_TRUE(host::SetupWindow::showsAtLaunch(*model, false));
    EXPECT_FALSE(host::SetupWindow::showsAtLaunch(*model, true));

    host::SetupWindow window(*runtime, model);
    EXPECT_EQ(window.windowTitle(), "Ovalis Host");
    world().screenCaptureAllowed = true;
    window.present();
    EXPECT_TRUE(model->screenRecordingAllowed()); // the first refresh runs on show
    EXPECT_TRUE(test::shownTexts(&window).contains(QString::fromUtf8("You\u2019re set")));

    // It keeps refreshing after both are granted.
    world().screenCaptureAllowed = false;
    // 2.1 seconds is just enough for one two-second refresh. Unlike the panel's polling, this loop
    // goes on after both are granted, so a permission lost later is still noticed.
    advance(2.1);
    EXPECT_FALSE(model->screenRecordingAllowed());
    EXPECT_TRUE(window.isRefreshing());

    window.close();
    EXPECT_FALSE(window.isRefreshing());
    world().screenCaptureAllowed = true;
    // Several periods pass after closing, and the model keeps its old answer because the refresh
    // loop has ended.
    advance(10);
    EXPECT_FALSE(model->screenRecordingAllowed());
}

} // namespace
