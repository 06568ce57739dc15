#include "Host/App/HostReport.h"
#include "Host/App/QtReportDesktop.h"
#include "LyntKit/Log/DiagnosticsReport.h"
#include "Tests/Support/HostModelFixture.h"
#include "Tests/Support/OffscreenQt.h"
#include "Tests/Support/ScriptedDevice.h"

#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using host::HostModel;

namespace {

// The real alerts; the file manager is only noted.
class AlertsOnly : public host::QtReportDesktop {
public:
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
    std::vector<std::filesystem::path> revealed;
};

class ReportAlertTest : public testsupport::HostModelFixture {
protected:
    void SetUp() override {
        test::offscreenApp();
        host::ReportDesktop::install(desktop);
        HostModelFixture::SetUp();
    }
    void TearDown() override {
        host::ReportDesktop::install(nullptr);
        HostModelFixture::TearDown();
    }

    std::shared_ptr<AlertsOnly> desktop = std::make_shared<AlertsOnly>();
};

QMessageBox* shownAlert() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->objectName() == "alert" && box->isVisible())
            return box;
    return nullptr;
}

TEST_F(ReportAlertTest, ADeviceAuthenticatesWhileTheAlertIsUp) {
    // Should the alert wait in a loop of its own, this ends it, and the checks below fail.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto* box = shownAlert()) box->reject();
    });
    guard.start(3000);

    const auto file = folder / "OvalisHost-report-1.txt";
    host::HostReport::explain(file); // as the report action runs it, on the main queue
    QMessageBox* box = shownAlert();
    ASSERT_NE(box, nullptr) << "the alert held up the main queue until it was closed";
    EXPECT_TRUE(box->isModal());
    EXPECT_EQ(desktop->revealed, std::vector<std::filesystem::path>{file});
    EXPECT_NE(box->informativeText().toStdString().find(file.string()), std::string::npos);

    model->openPairing();
    testsupport::ScriptedDevice device(*runtime, {{"phone-1", "Anna's iPad", "ipad"}});
    device.pair(model->server()->listeningPort(), *model->pairingCode());
    EXPECT_TRUE(device.waitAuthenticated());
    EXPECT_EQ(shownAlert(), box);

    // The answer still arrives: "Copy Address" copies.
    QAbstractButton* copy = nullptr;
    for (auto* button : box->buttons())
        if (button->text() == "Copy Address") copy = button;
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(mac.platform().pasteboard->stringForType(platform::pasteboardType::string),
              lynt::DiagnosticsReport::address());
    guard.stop();
}

} // namespace
