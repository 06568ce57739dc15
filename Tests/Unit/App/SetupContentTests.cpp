#include "Host/App/HostTheme.h"
#include "Host/App/SetupContent.h"
#include "Host/App/ViewKit.h"
#include "Tests/Support/OffscreenQt.h"

#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using host::HostTheme;
using host::SetupContent;
using host::view::qColor;

namespace {

class SetupContentTest : public ::testing::Test {
protected:
    void SetUp() override { test::offscreenApp(); }

    // The closures capture the fixture, so the view must not outlive it; the tests keep the view
    // in a local variable.
    std::unique_ptr<SetupContent> make(bool screen, bool access) {
        return std::make_unique<SetupContent>(
            screen, access, [this] { ++screenAsked; }, [this] { ++accessAsked; }, [this] { ++continued; });
    }

    int screenAsked = 0;
    int accessAsked = 0;
    int continued = 0;
};

TEST_F(SetupContentTest, RowsTitleAndContinueFollowThePermissions) {
    struct Case {
        bool screen, access;
        const char* title;
        QStringList rows;
    } cases[] = {
        {false, false, "Two permissions, then you’re set", {"rowMissing", "rowMissing"}},
        {true, false, "Two permissions, then you’re set", {"rowAllowed", "rowMissing"}},
        {false, true, "Two permissions, then you’re set", {"rowMissing", "rowAllowed"}},
        {true, true, "You’re set", {"rowAllowed", "rowAllowed"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto setup = make(c.screen, c.access);
        // The titles contain a typographic apostrophe, several bytes in UTF-8, so they are decoded
        // explicitly before comparing.
        EXPECT_EQ(setup->findChild<QLabel*>("title")->text(), QString::fromUtf8(c.title));
        QStringList rows;
        // The pattern finds both kinds of row in one search and keeps their order, which the list
        // comparison below relies on: screen allowed and access missing must give rowAllowed, then
        // rowMissing.
        for (auto* box : setup->findChildren<QWidget*>(QRegularExpression("^row"))) {
            rows << box->objectName();
            auto* allowed = box->findChild<QWidget*>("allowed");
            auto* open = box->findChild<QPushButton*>("openSettings");
            // A row holds either the "allowed" mark or the settings button, never both; these two
            // checks enforce it from each side.
            EXPECT_EQ(allowed != nullptr, box->objectName() == "rowAllowed");
            EXPECT_EQ(open != nullptr, box->objectName() == "rowMissing");
            if (allowed) {
                EXPECT_EQ(allowed->palette().color(QPalette::WindowText), qColor(HostTheme::success()));
            }
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(setup->findChild<QPushButton*>("continue")->isEnabled(), c.screen && c.access);
        EXPECT_EQ(setup->size(), QSize(640, 400));
    }
}

TEST_F(SetupContentTest, ShowsItsTexts) {
    auto setup = make(false, true);
    const auto texts = test::shownTexts(setup.get());
    for (const char* shown :
         {"Ovalis Host shares this computer’s screen and takes clicks and keys only from devices you pair. This system "
          "asks you to allow both.",
          "Screen & System Audio Recording", "For the picture and the sound", "Accessibility",
          "For clicks, scrolling and typing", "Open Settings", "Allowed",
          "You can change these later in the computer’s settings. This system may ask you to quit and reopen the app.",
          "Continue"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(shown))) << shown;
    }
}

TEST_F(SetupContentTest, ButtonsCallTheirClosures) {
    auto setup = make(false, false);
    auto opens = setup->findChildren<QPushButton*>("openSettings");
    ASSERT_EQ(opens.size(), 2);
    // The first button belongs to the screen row and the second to the access row. Unequal click
    // counts, one and two, would expose swapped closures.
    opens[0]->click();
    opens[1]->click();
    opens[1]->click();
    // Qt ignores click() on a disabled button, so the counter has to stay at 0.
    setup->findChild<QPushButton*>("continue")->click();
    EXPECT_EQ(screenAsked, 1);
    EXPECT_EQ(accessAsked, 2);
    EXPECT_EQ(continued, 0) << "Continue is disabled while a permission is missing";
}

TEST_F(SetupContentTest, ReturnContinuesOnlyOnceBothAreAllowed) {
    for (bool both : {false, true}) {
        // The counter belongs to the fixture and outlives each view, so it is cleared for every
        // round.
        continued = 0;
        auto setup = make(true, both);
        setup->show();
        setup->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(setup.get()));
        QTest::keyClick(setup.get(), Qt::Key_Return);
        EXPECT_EQ(continued, both ? 1 : 0);
    }
}

TEST_F(SetupContentTest, RendersOffscreen) {
    auto setup = make(true, false);
    const QImage picture = setup->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // The grabbed image is measured in device pixels: at a ratio of 2 it would be 1280 by 800.
    EXPECT_EQ(picture.size(), QSize(640, 400) * picture.devicePixelRatio());
    EXPECT_EQ(picture.pixelColor(1, 1), qColor(HostTheme::panel()));
}

} // namespace
