#include "Host/App/LyntHostApp.h"

#include "Host/App/HostModel.h"
#include "Host/App/HostPanel.h"
#include "Host/App/HostPanelWindow.h"
#include "Host/App/HostReport.h"
#include "Host/App/HostUpdates.h"
#include "Host/App/ReportDesktop.h"
#include "Host/App/SetupWindow.h"
#include "Host/App/SymbolView.h"
#include "LyntKit/LyntLog.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Mac/MacPlatform.h"
#include "Platform/Runtime/Runtime.h"
#include "Host/App/OverlayPainter.h"
#include "Platform/Desktop/HostPlatform.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPalette>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace host {

using lynt::LyntLog;

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

bool isOffscreen() { return QGuiApplication::platformName() == "offscreen"; }

// Brings the application's shown windows to the front.
void activateApplication() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        window->raise();
        window->activateWindow();
    }
}

// Alerts as modal message boxes; the rest as on any Linux desktop.
class QtReportDesktop : public LinuxReportDesktop {
public:
    using LinuxReportDesktop::LinuxReportDesktop;

    void activate() override { activateApplication(); }

    std::size_t runAlert(const Alert& alert) override {
        QMessageBox box(QMessageBox::Information, "Ovalis Host", qt(alert.message));
        box.setInformativeText(qt(alert.informative));
        std::vector<QAbstractButton*> buttons;
        for (const auto& title : alert.buttons) buttons.push_back(box.addButton(qt(title), QMessageBox::AcceptRole));
        if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
        box.exec();
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (box.clickedButton() == buttons[i]) return i;
        return buttons.empty() ? 0 : buttons.size() - 1;
    }
};

} // namespace

void LyntHostApp::chooseQtPlatform() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

LyntHostApp::LyntHostApp(int& argc, char** argv) : runtime_(platform::Runtime::makeSystem()) {
    platform_ = std::make_unique<platform::HostPlatform>(*runtime_);
    LyntLog::info("host: serving " + platform_->description());
    platform::installMac(platform_->platform());
    chooseQtPlatform();
    qt_ = std::make_unique<QApplication>(argc, argv);
    // Curtains on a desktop whose overlays the host draws itself are drawn by Qt.
    platform::installOverlayRenderer(OverlayPainter::render);
    QApplication::setApplicationName("Ovalis Host");
    QApplication::setQuitOnLastWindowClosed(false); // a tray application without a main window

    // Qt's event loop is the main queue: every wakeup becomes one poll on the main thread.
    QApplication* app = qt_.get();
    platform::Runtime* runtime = runtime_.get();
    runtime_->setMainWakeup([app, runtime] {
        QMetaObject::invokeMethod(app, [runtime] { runtime->pollMain(); }, Qt::QueuedConnection);
    });
    const auto worker = runtime_->makeQueue(std::string(platform::kAppIdentifier) + ".report");
    if (isOffscreen()) ReportDesktop::install(std::make_shared<LinuxReportDesktop>(worker));
    else ReportDesktop::install(std::make_shared<QtReportDesktop>(worker));
    watchTerminationSignals();
    buildScenes();
}

LyntHostApp::~LyntHostApp() {
    // No more main-queue work once Qt is going: stop the runtime first, then take down the user
    // interface, the model with its server, and the platform, in that order.
    runtime_->setMainWakeup(nullptr);
    runtime_->stop();
    tray_.reset();
    setup_.reset();
    panelWindow_.reset();
    panel_.reset();
    ReportDesktop::install(nullptr);
    platform::installOverlayRenderer(nullptr);
    model_.reset();
    updates_.reset();
    signals_.reset();
    qt_.reset();
    platform::installMac({});
    platform_.reset();
}

const std::shared_ptr<HostModel>& LyntHostApp::model() {
    if (!model_) model_ = HostModel::make(*runtime_);
    return model_;
}

const std::shared_ptr<HostUpdates>& LyntHostApp::updates() {
    if (!updates_) updates_ = HostUpdates::make(runtime_->mainQueue(), activateApplication);
    return updates_;
}

void LyntHostApp::buildScenes() {
    auto& m = model();
    LyntLog::info("app: Ovalis Host " + HostReport::version() + " started");

    setup_ = std::make_unique<SetupWindow>(*runtime_, m);
    if (SetupWindow::showsAtLaunch(*m)) setup_->present();

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        LyntLog::info("app: no system tray, so the panel is unavailable; the host keeps serving");
        return;
    }
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setToolTip("Ovalis Host");
    updateTrayIcon();
    m->addObserver([this](HostModel::Field field) {
        if (field == HostModel::Field::status) updateTrayIcon();
    });
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            panelWindow().toggleNear(tray_->geometry());
    });
    tray_->show();
}

HostPanelWindow& LyntHostApp::panelWindow() {
    if (!panelWindow_) {
        HostPanel::Environment environment;
        environment.openSetup = [this] { openSetup(); };
        environment.activate = activateApplication;
        environment.quit = [] { QApplication::quit(); };
        environment.confirmReset = [this] { panelWindow_->presentResetConfirmation(); };
        panel_ = HostPanel::make(*runtime_, model(), updates(), std::move(environment));
        panelWindow_ = std::make_unique<HostPanelWindow>(*runtime_, panel_);
    }
    return *panelWindow_;
}

void LyntHostApp::openSetup() { setup_->present(); }

void LyntHostApp::updateTrayIcon() {
    if (!tray_) return;
    const auto symbol = qt(HostPanel::statusSymbol(model()->status()));
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    tray_->setIcon(QIcon(QPixmap::fromImage(SymbolView::image(symbol, 64, ink))));
}

void LyntHostApp::watchTerminationSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action{};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    signals_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signals_.get(), &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        LyntLog::info("app: stopping on a termination signal");
        QApplication::quit();
    });
}

int LyntHostApp::exec() {
    runtime_->pollMain();
    return QApplication::exec();
}

} // namespace host
