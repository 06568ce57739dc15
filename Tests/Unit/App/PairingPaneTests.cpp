#include "Host/App/CapsuleButton.h"
#include "Host/App/HostTheme.h"
#include "Host/App/PairingPane.h"
#include "Host/App/QRCode.h"
#include "Host/App/ViewKit.h"
#include "Tests/Support/OffscreenQt.h"

#include <QLabel>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using host::HostPanelActions;
using host::PairingPane;
using host::HostTheme;
using host::view::qColor;

namespace {

class PairingPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::offscreenApp();
        actions.closePairing = [this] { ++closed; };
        actions.copyLink = [this] { ++copied; };
    }

    HostPanelActions actions;
    int closed = 0;
    int copied = 0;
};

// These three lines appear and vanish together with the code; closedMessage takes their place when
// there is none.
const QStringList codeSection = {"or type this code in Ovalis", "123 456", "Works once, for 2 minutes"};
const QString closedMessage = "Pairing closed. Go back and open it again for a new code.";

TEST_F(PairingPaneTest, SectionsFollowTheQrImageAndTheCode) {
    const auto qr = host::QRCode::image("ovalis://pair?code=123456");
    ASSERT_TRUE(qr);
    struct Case {
        const char* what;
        std::optional<QImage> qr;
        std::optional<std::string> code;
    } cases[] = {
        {"image and code", qr, "123 456"},
        {"code alone", std::nullopt, "123 456"},
        {"closed", qr, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        PairingPane pane(c.qr, c.code, actions);
        const auto texts = test::shownTexts(&pane);
        for (const char* always : {"Pair an iPhone or iPad", "Scan with the Camera on your iPhone or iPad.", "Copy Link",
                                   "Done", "Anyone with this code can use your computer. Show it only to your own devices."}) {
            EXPECT_TRUE(texts.contains(always)) << always;
        }
        for (const QString& text : codeSection) {
            EXPECT_EQ(texts.contains(text), c.code.has_value()) << text.toStdString();
        }
        EXPECT_EQ(texts.contains(closedMessage), !c.code.has_value());
        auto* image = pane.findChild<QWidget*>("qr");
        EXPECT_EQ(image != nullptr, c.qr.has_value());
        if (image) {
            EXPECT_EQ(image->size(), QSize(168, 168));
            EXPECT_EQ(image->accessibleName(), "Pairing code to scan");
        }
    }
}

TEST_F(PairingPaneTest, CodeIsLargeSelectableText) {
    PairingPane pane(std::nullopt, "123 456", actions);
    auto* code = pane.findChild<QLabel*>("code");
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(code->font().pixelSize(), 34);
    EXPECT_EQ(code->font().weight(), QFont::ExtraBold);
    EXPECT_EQ(code->font().letterSpacing(), 3);
}

TEST_F(PairingPaneTest, ButtonsCloseAndCopy) {
    PairingPane pane(std::nullopt, std::nullopt, actions);
    pane.findChild<QAbstractButton*>("copyLink")->click();
    pane.findChild<QAbstractButton*>("done")->click();
    auto* back = pane.findChild<host::CapsuleButton*>("back");
    EXPECT_EQ(back->accessibleName(), "Back");
    EXPECT_EQ(back->size(), QSize(28, 28));
    EXPECT_EQ(back->look().ink, qColor(HostTheme::accentText()));
    back->click();
    EXPECT_EQ(copied, 1);
    // Done and Back both run closePairing, so one click on each makes 2.
    EXPECT_EQ(closed, 2);
    // Only the solid pill is filled with the accent; the other is a card with a faint rim.
    auto* done = pane.findChild<host::CapsuleButton*>("done");
    auto* copy = pane.findChild<host::CapsuleButton*>("copyLink");
    EXPECT_EQ(done->look().fill, qColor(HostTheme::accent()));
    EXPECT_EQ(copy->look().fill, qColor(HostTheme::card()));
    EXPECT_EQ(done->look().rim->alpha(), 0);
    EXPECT_GT(copy->look().rim->alpha(), 0);
}

TEST_F(PairingPaneTest, ReturnKeyPressesDone) {
    PairingPane pane(std::nullopt, "123 456", actions);
    pane.show();
    pane.activateWindow();
    // Stops the test here if the window never becomes active, so that a focus problem isn't
    // mistaken for a dead Return key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
    // The key goes to the pane and not to a button, which tests the pane's own route from Return
    // to Done.
    QTest::keyClick(&pane, Qt::Key_Return);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(copied, 0);
}

TEST_F(PairingPaneTest, PillsShareTheRowEqually) {
    PairingPane pane(std::nullopt, "123 456", actions);
    pane.setFixedWidth(292);
    pane.show();
    auto* done = pane.findChild<QWidget*>("done");
    auto* copy = pane.findChild<QWidget*>("copyLink");
    // Showing the pane lays it out, so these widths are real. One pixel of difference is allowed
    // because an odd remainder can't be split evenly between two pills.
    EXPECT_LE(std::abs(done->width() - copy->width()), 1);
    EXPECT_GE(done->height(), 34);
}

} // namespace
