#include "Host/App/CapsuleButton.h"
#include "Host/App/ClampedText.h"
#include "Host/App/HostPanelContent.h"
#include "Host/App/HostTheme.h"
#include "Host/App/RoundedBox.h"
#include "Host/App/SymbolView.h"
#include "Host/App/ToggleSwitch.h"
#include "Host/App/ViewKit.h"
#include "Tests/Support/OffscreenQt.h"

#include <QAccessible>
#include <QLayout>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>

using host::HostPanelActions;
using host::HostPanelContent;
using host::HostPanelState;
using host::HostTheme;
using host::PanelDevice;
using host::view::qColor;

namespace {

class HostPanelContentTest : public ::testing::Test {
protected:
    void SetUp() override { test::offscreenApp(); }

    // A baseline with both permissions granted and a good status. The other fields keep their
    // defaults, which the first case of RowsFollowTheSnapshot shows to give no warning,
    // permission, session, device or update row, so a row that turns up comes from the test's own
    // change.
    static HostPanelState ready() {
        HostPanelState state;
        state.statusText = "Waiting for your iPhone or iPad";
        state.statusIsGood = true;
        state.screenRecordingAllowed = true;
        state.accessibilityAllowed = true;
        return state;
    }

    // Index 0 is the connected device and odd indexes are pads. devices(2) gives "Device 0", a
    // connected phone, and "Device 1", a pad with the detail "Paired yesterday".
    static std::vector<PanelDevice> devices(int count) {
        std::vector<PanelDevice> list;
        for (int i = 0; i < count; ++i) {
            list.push_back({"id" + std::to_string(i), "Device " + std::to_string(i), i % 2 == 1,
                            i == 0 ? "Connected" : "Paired yesterday", i == 0});
        }
        return list;
    }

    // A missing overview gives an empty list, so the comparison fails with a readable difference
    // instead of a null dereference.
    static QStringList rows(const HostPanelContent& content) {
        auto* overview = content.findChild<QWidget*>("overview");
        return overview ? test::childNames(overview) : QStringList{};
    }

    // findChild searches the whole subtree and returns null when no widget has both the name and
    // the type T. Tests that expect a part to be absent rely on that null.
    template <typename T = QWidget>
    static T* part(const QWidget& root, const char* name) {
        return root.findChild<T*>(name);
    }

    // Reads the text colour from the palette, so colour checks need no rendering.
    static QColor ink(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }
};

TEST_F(HostPanelContentTest, RowsFollowTheSnapshot) {
    struct Case {
        const char* what;
        std::function<void(HostPanelState&)> change;
        QStringList rows;
    } cases[] = {
        {"ready, nothing else",
         [](HostPanelState&) {},
         {"header", "accept", "pairButton", "divider", "sendReport", "bottomRow"}},
        {"everything",
         [](HostPanelState& s) {
             s.displaysSupported = false;
             s.accessibilityAllowed = false;
             s.session = host::PanelSession{"Anna’s iPhone", "USB"};
             s.lastPaired = "Anna’s iPad";
             s.devices = devices(2);
             // The update row depends on this field having a value, not on the value: true here
             // and false in the next case both show it, and leaving it unset, as in the first
             // case, drops it.
             s.canCheckForUpdates = true;
         },
         {"header", "displayWarning", "permissions", "session", "accept", "pairedWith", "pairButton", "devicesHeading",
          "devices", "divider", "sendReport", "checkForUpdates", "bottomRow"}},
        {"both permissions missing, updater busy",
         [](HostPanelState& s) {
             // One card covers the permissions however many are missing: the previous case lacks
             // one, this one lacks both, and both expect a single "permissions" row.
             s.screenRecordingAllowed = false;
             s.accessibilityAllowed = false;
             s.canCheckForUpdates = false;
         },
         {"header", "permissions", "accept", "pairButton", "divider", "sendReport", "checkForUpdates", "bottomRow"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh baseline, so changes made by one case can't reach the
        // next.
        auto state = ready();
        c.change(state);
        HostPanelContent content(state, {});
        EXPECT_EQ(rows(content), c.rows);
        // No case sets `pairing`, so the pairing pane must not be built beside the overview.
        EXPECT_EQ(content.findChild<QWidget*>("pairingPane"), nullptr);
    }
}

TEST_F(HostPanelContentTest, ShowsTheTextsOfTheSnapshot) {
    auto state = ready();
    state.displaysSupported = false;
    state.statusText = "In use on Anna’s iPhone";
    state.session = host::PanelSession{"Anna’s iPhone", "Network"};
    state.lastPaired = "Anna’s iPad";
    state.devices = devices(1);
    HostPanelContent content(state, {});
    const auto texts = test::shownTexts<host::ClampedText>(&content);
    for (const char* shown :
         {"Ovalis Host", "In use on Anna’s iPhone", "This desktop can’t make a display shaped like your device.",
          "Anna’s iPhone", "Network · encrypted", "End Session", "Accept connections", "Paired with Anna’s iPad",
          "Pair an iPhone or iPad…", "PAIRED DEVICES", "Device 0", "Connected", "Send a Report…", "Reset Pairing…",
          "Quit Ovalis Host"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(shown))) << shown;
    }
    EXPECT_FALSE(texts.contains("Check for Updates…"));
    EXPECT_EQ(ink(part(content, "displayWarning")), QColor(255, 214, 10));
    EXPECT_EQ(ink(part(content, "pairedWith")), qColor(HostTheme::success()));
    EXPECT_EQ(part(content, "session")->findChild<host::SymbolView*>()->name(), "iphone");
}

TEST_F(HostPanelContentTest, PermissionsCardMarksEachPermission) {
    auto state = ready();
    state.screenRecordingAllowed = true;
    state.accessibilityAllowed = false;
    HostPanelContent content(state, {});
    auto* card = part(content, "permissions");
    ASSERT_NE(card, nullptr);
    auto* granted = part(*card, "permissionGranted");
    auto* missing = part(*card, "permissionMissing");
    ASSERT_NE(granted, nullptr);
    ASSERT_NE(missing, nullptr);
    auto* check = granted->findChild<host::SymbolView*>();
    EXPECT_EQ(check->name(), "checkmark.circle.fill");
    EXPECT_EQ(check->colour(), qColor(HostTheme::success()));
    EXPECT_EQ(granted->findChild<QPushButton*>(), nullptr);
    auto* circle = missing->findChild<host::SymbolView*>();
    EXPECT_EQ(circle->name(), "circle");
    EXPECT_EQ(circle->colour(), qColor(HostTheme::ink2()));
    ASSERT_NE(missing->findChild<QPushButton*>(), nullptr);
    EXPECT_EQ(missing->findChild<QPushButton*>()->text(), "Allow");
    EXPECT_EQ(test::shownTexts<host::ClampedText>(granted).value(0), "Screen & System Audio Recording");
    EXPECT_EQ(test::shownTexts<host::ClampedText>(missing).value(0), "Accessibility");
    EXPECT_TRUE(test::shownTexts(card).contains("Ovalis Host needs two permissions"));
}

TEST_F(HostPanelContentTest, ListsSixDevicesAndCountsTheRest) {
    // At most six rows are shown and the rest are counted: 7 devices give six rows and 7 - 6 = 1
    // more, 9 give six rows and 3 more. 6 is the last count without the extra line, and 0 drops
    // the heading as well.
    for (auto [count, more] : std::vector<std::pair<int, QString>>{{0, ""}, {6, ""}, {7, "and 1 more"}, {9, "and 3 more"}}) {
        SCOPED_TRACE(count);
        auto state = ready();
        state.devices = devices(count);
        HostPanelContent content(state, {});
        EXPECT_EQ(part(content, "devicesHeading") != nullptr, count > 0);
        EXPECT_EQ(content.findChildren<QWidget*>("deviceRow").size(), std::min(count, 6));
        auto* line = part<QLabel>(content, "moreDevices");
        // Qt treats a null QString as equal to an empty one, so for 0 and 6 devices the absent
        // label matches the expected "".
        EXPECT_EQ(line ? line->text() : QString(), more);
    }
}

TEST_F(HostPanelContentTest, DeviceRowsShowKindAndConnection) {
    auto state = ready();
    state.devices = devices(2); // the first is connected, the second a pad
    HostPanelContent content(state, {});
    auto rows = content.findChildren<QWidget*>("deviceRow");
    ASSERT_EQ(rows.size(), 2);
    // The connected device gets the success colour and a demi-bold detail, the other one the
    // secondary ink and normal weight. The accessible name joins the device's name and its detail
    // with a comma, so a screen reader hears the row as one phrase.
    struct Expect {
        const char* symbol;
        QColor ink;
        int weight;
        const char* accessible;
    } expected[] = {
        {"iphone", qColor(HostTheme::success()), QFont::DemiBold, "Device 0, Connected"},
        {"ipad", qColor(HostTheme::ink2()), QFont::Normal, "Device 1, Paired yesterday"},
    };
    // The row and its expectation share an index, so this also checks that the rows keep the order
    // of the snapshot's list.
    for (int i = 0; i < 2; ++i) {
        auto* detail = rows[i]->findChild<QLabel*>("deviceDetail");
        EXPECT_EQ(rows[i]->findChild<host::SymbolView*>()->name(), expected[i].symbol);
        EXPECT_EQ(ink(detail), expected[i].ink);
        EXPECT_EQ(detail->font().weight(), expected[i].weight);
        EXPECT_EQ(detail->font().pixelSize(), 12);
        EXPECT_EQ(rows[i]->accessibleName(), expected[i].accessible);
    }
}

TEST_F(HostPanelContentTest, StatusColourFollowsStatusIsGood) {
    for (bool good : {true, false}) {
        auto state = ready();
        // The status text stays the same in both passes, so the colour has to come from the flag
        // and not from the wording.
        state.statusIsGood = good;
        HostPanelContent content(state, {});
        const QColor expected = qColor(good ? HostTheme::success() : HostTheme::ink2());
        EXPECT_EQ(part<host::RoundedBox>(content, "statusDot")->look().fill, expected);
        EXPECT_EQ(ink(part(content, "statusText")), expected);
    }
}

TEST_F(HostPanelContentTest, LongTextsAreClamped) {
    auto state = ready();
    state.statusText = "Can’t listen: " + std::string(40, 'x') + " address already in use by another program "
                       "that holds the port and will not let it go";
    state.devices = {{"a", "A device whose name is far too long to fit on a single row of the panel", false,
                      "Paired yesterday", false}};
    state.session = host::PanelSession{"Anna's iPad Pro with a name much longer than the session card", "Network"};
    state.screenRecordingAllowed = false;
    HostPanelContent content(state, {});
    content.show();
    // One-line texts beside buttons are cut with an ellipsis, never at a letter.
    auto* session = part<host::ClampedText>(content, "sessionName");
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->lines(session->width()).value(0).endsWith(u'…'));
    EXPECT_LE(part(content, "endSession")->mapTo(&content, QPoint(part(content, "endSession")->width(), 0)).x(),
              HostPanelContent::fixedWidth);
    for (auto* title : content.findChildren<host::ClampedText*>("permissionTitle")) {
        const auto shown = title->lines(title->width()).value(0);
        EXPECT_TRUE(shown == title->text() || shown.endsWith(u'…')) << shown.toStdString();
    }
    auto* status = part<host::ClampedText>(content, "statusText");
    auto statusLines = status->lines(status->width());
    EXPECT_EQ(statusLines.size(), 2);
    EXPECT_TRUE(statusLines.last().endsWith(u'…'));
    auto* name = part<host::ClampedText>(content, "deviceName");
    auto nameLines = name->lines(name->width());
    ASSERT_EQ(nameLines.size(), 1);
    EXPECT_TRUE(nameLines[0].endsWith(u'…'));
    EXPECT_LE(part(content, "deviceRow")->geometry().right(), HostPanelContent::fixedWidth);
}

TEST_F(HostPanelContentTest, ButtonsCallTheirActions) {
    std::map<std::string, int> calls;
    std::vector<bool> accepting;
    HostPanelActions actions;
    // Makes a callback that raises the counter under its name. The name is captured by value
    // because the outer lambda's parameter is gone by the time a button is clicked, while the map
    // is captured by reference and outlives the panel.
    auto count = [&calls](const char* name) { return [&calls, name] { ++calls[name]; }; };
    actions.allowScreenRecording = count("allowScreenRecording");
    actions.allowAccessibility = count("allowAccessibility");
    actions.openSetup = count("openSetup");
    // This action carries a value, so the values are recorded in a list instead of being counted.
    actions.setAccepting = [&accepting](bool on) { accepting.push_back(on); };
    actions.endSession = count("endSession");
    actions.openPairing = count("openPairing");
    actions.resetPairing = count("resetPairing");
    actions.checkForUpdates = count("checkForUpdates");
    actions.sendReport = count("sendReport");
    actions.quit = count("quit");

    auto state = ready();
    // Both permissions are missing, a session is running and updates can be checked, so that every
    // button clicked below exists.
    state.screenRecordingAllowed = false;
    state.accessibilityAllowed = false;
    state.session = host::PanelSession{"Anna’s iPhone", "Network"};
    state.canCheckForUpdates = true;
    HostPanelContent content(state, actions);

    // The search by type finds just the two "Allow" buttons. The other controls are fetched as
    // QAbstractButton by name, so turning one of them into a QPushButton would change this count.
    auto allows = content.findChildren<QPushButton*>();
    ASSERT_EQ(allows.size(), 2);
    allows[0]->click();
    allows[1]->click();
    // These are object names of widgets, not names of actions: "pairButton" is the one that calls
    // openPairing.
    for (const char* name : {"openSetup", "endSession", "pairButton", "resetPairing", "checkForUpdates", "sendReport",
                             "quit"}) {
        auto* button = part<QAbstractButton>(content, name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    auto* toggle = part<host::ToggleSwitch>(content, "acceptToggle");
    // The switch starts on, so a click asks for false. The action here only records that and sets
    // no new state, so the switch has to stay on.
    toggle->click();
    EXPECT_TRUE(toggle->isOn()) << "the switch shows the snapshot, not the flip";

    std::map<std::string, int> expected = {{"allowScreenRecording", 1}, {"allowAccessibility", 1}, {"openSetup", 1},
                                           {"endSession", 1},          {"openPairing", 1},        {"resetPairing", 1},
                                           {"checkForUpdates", 1},     {"sendReport", 1},          {"quit", 1}};
    // Comparing the whole map catches a button wired to the wrong action as well as one that fires
    // twice.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(accepting, std::vector<bool>{false});
}

TEST_F(HostPanelContentTest, DisabledUpdateCheckDoesNotCall) {
    int calls = 0;
    HostPanelActions actions;
    actions.checkForUpdates = [&calls] { ++calls; };
    auto state = ready();
    state.canCheckForUpdates = false;
    HostPanelContent content(state, actions);
    auto* button = part<QAbstractButton>(content, "checkForUpdates");
    EXPECT_FALSE(button->isEnabled());
    // Qt ignores click() on a disabled button, so the counter stays at 0 although an action is
    // attached.
    button->click();
    EXPECT_EQ(calls, 0);
}

TEST_F(HostPanelContentTest, AnActionMayRedrawThePanelFromItsOwnButton) {
    // The actions are needed to construct the panel, so they capture this pointer by reference and
    // it is filled in before the first click.
    HostPanelContent* panel = nullptr;
    HostPanelActions actions;
    // Runs while the clicked button is still delivering its signal. setState must therefore not
    // destroy that button before the call returns.
    actions.setAccepting = [&panel](bool on) {
        auto next = panel->state();
        next.accepting = on;
        panel->setState(next);
    };
    actions.openPairing = [&panel] {
        auto next = panel->state();
        next.pairing = HostPanelState::Pairing{std::nullopt, "123 456"};
        panel->setState(next);
    };
    HostPanelContent content(ready(), actions);
    panel = &content;
    part<QAbstractButton>(content, "acceptToggle")->click();
    // The switch is looked up again because the redraw may have replaced the one that was clicked.
    EXPECT_FALSE(part<host::ToggleSwitch>(content, "acceptToggle")->isOn());
    part<QAbstractButton>(content, "pairButton")->click();
    // Widgets handed to deleteLater() go away when the event loop handles their deferred delete.
    // No loop runs here, so those events are sent by hand; the old overview must be gone before
    // the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(part(content, "pairingPane"), nullptr);
    EXPECT_EQ(part(content, "overview"), nullptr);
}

TEST_F(HostPanelContentTest, PairingReplacesTheOverviewInsideTheSameFrame) {
    auto state = ready();
    state.pairing = HostPanelState::Pairing{std::nullopt, "123 456"};
    HostPanelContent content(state, {});
    EXPECT_NE(part(content, "pairingPane"), nullptr);
    EXPECT_EQ(part(content, "overview"), nullptr);
    // The width, margins and palette belong to the panel itself and must not depend on which view
    // it holds. With 14 on each side, 320 leaves 292 for the content.
    EXPECT_EQ(content.width(), 320);
    EXPECT_EQ(content.layout()->contentsMargins(), QMargins(14, 14, 14, 14));
    EXPECT_EQ(content.palette().color(QPalette::Window), qColor(HostTheme::panel()));
    EXPECT_EQ(content.palette().color(QPalette::Highlight), qColor(HostTheme::accent()));
}

TEST_F(HostPanelContentTest, RendersOffscreenOnThePanelColour) {
    auto state = ready();
    state.devices = devices(3);
    HostPanelContent content(state, {});
    // grab() paints the widget at its current size, so the panel first takes the size its content
    // asks for.
    content.adjustSize();
    const QImage picture = content.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // The image is measured in device pixels: 320 wide at a ratio of 1, 640 at a ratio of 2.
    EXPECT_EQ(picture.width(), 320 * picture.devicePixelRatio());
    EXPECT_GT(picture.height(), 200);
    // This pixel lies inside the 14-pixel margin, where no child widget covers the background.
    EXPECT_EQ(picture.pixelColor(2, 2), qColor(HostTheme::panel()));
    // The pair button's capsule: the accent at 18 % over the panel.
    auto* pair = part(content, "pairButton");
    // Samples the middle of the button just 3 pixels below its top edge, above the label, so the
    // text can't change the colour.
    const QColor inside = picture.pixelColor(pair->mapTo(&content, QPoint(pair->width() / 2, 3)));
    // The panel's blue is 30 and the accent's is 232, so the blend gives about 30 + 0.18 * 202 =
    // 66, clear of the bound of 50.
    EXPECT_GT(inside.blue(), qColor(HostTheme::panel()).blue() + 20);
}

TEST_F(HostPanelContentTest, IconIsHiddenFromAccessibility) {
    HostPanelContent content(ready(), {});
    auto* header = part(content, "header");
    // The icon is expected to be the header's first direct child. Nested widgets are left out of
    // the search, and value(0) gives null if there is none.
    QWidget* icon = header->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(36, 36));
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(icon);
    ASSERT_NE(access, nullptr);
    // The icon is drawn as usual but reports itself as invisible to assistive technology, so a
    // screen reader can pass over it.
    EXPECT_TRUE(access->state().invisible);
}

} // namespace
