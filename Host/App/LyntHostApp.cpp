#include "Host/App/LyntHostApp.h"

#include "Host/App/AppIcon.h"
#include "Host/App/HostModel.h"
#include "Host/App/HostPanel.h"
#include "Host/App/HostPanelWindow.h"
#include "Host/App/HostReport.h"
#include "Host/App/HostUpdates.h"
#include "Host/App/InstanceRequests.h"
#include "Host/App/OverlayPainter.h"
#include "Host/App/QtReportDesktop.h"
#include "Host/App/ReportDesktop.h"
#include "Host/App/SetupWindow.h"
#include "Host/App/SingleInstance.h"
#include "Host/App/TerminalPairing.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Desktop/HostPlatform.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Runtime.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace host {

using lynt::LyntLog;

namespace {

// Read end, then write end. It is global because a signal handler receives no context pointer.
int signalPipe[2] = {-1, -1};

// Does nothing but write(), which is async-signal-safe; logging and quitting wait for the notifier
// on the pipe's other end. If the pipe is full the byte is lost harmlessly, since unread bytes
// already wake the loop.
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

} // namespace

// An empty variable counts as unset, which is why setenv is told to overwrite. Qt reads the choice
// when QApplication is constructed, so a later call has no effect.
void LyntHostApp::chooseQtPlatform() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

LyntHostApp::LyntHostApp(int& argc, char** argv, HostOptions options, std::unique_ptr<SingleInstance> instance)
    : options_(std::move(options)),
      platformOptions_(options_.platform),
      instance_(std::move(instance)),
      runtime_(platform::Runtime::makeSystem()) {
    platform_ = std::make_unique<platform::HostPlatform>(*runtime_, platformOptions_);
    LyntLog::info("host: serving " + platform_->description());
    platform::installDesktop(platform_->platform());
    chooseQtPlatform();
    qt_ = std::make_unique<QApplication>(argc, argv);
    // Curtains on a desktop whose overlays the host draws itself are drawn by Qt.
    platform::installOverlayRenderer(OverlayPainter::render);
    QApplication::setApplicationName("Ovalis Host");
    QApplication::setApplicationVersion(qt(HostReport::version()));
    QGuiApplication::setDesktopFileName(qt(platform::kAppIdentifier));
    QApplication::setWindowIcon(AppIcon::icon());
    QApplication::setQuitOnLastWindowClosed(false); // a tray application without a main window


    // Qt's event loop is the main queue: every wakeup becomes one poll on the main thread.
    QApplication* app = qt_.get();
    platform::Runtime* runtime = runtime_.get();
    runtime_->setMainWakeup([app, runtime] {
        QMetaObject::invokeMethod(app, [runtime] { runtime->pollMain(); }, Qt::QueuedConnection);
    });
    const auto worker = runtime_->makeQueue(std::string(platform::kAppIdentifier) + ".report");
    if (isOffscreen()) ReportDesktop::install(std::make_shared<LinuxReportDesktop>(worker));
    else ReportDesktop::install(std::make_shared<QtReportDesktop>(worker, activateApplication));
    watchTerminationSignals();
    buildScenes();
}

LyntHostApp::~LyntHostApp() {
    // No more main-queue work once Qt is going: stop the runtime first, then take down the user
    // interface, the model with its server, and the platform, in that order.
    runtime_->setMainWakeup(nullptr);
    runtime_->stop();
    requests_.reset();
    terminalPairing_.reset();
    trayWatch_.reset();
    tray_.reset();
    trayMenu_.reset();
    setup_.reset();
    panelWindow_.reset();
    panel_.reset();
    ReportDesktop::install(nullptr);
    platform::installOverlayRenderer(nullptr);
    model_.reset();
    updates_.reset();
    signals_.reset();
    platform::installDesktop({});
    qt_.reset();
    platform_.reset();
    instance_.reset();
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
    if (SetupWindow::showsAtLaunch(*m) && !isOffscreen()) setup_->present();

    if (isOffscreen()) {
        LyntLog::info("app: no display, so no panel; the host keeps serving, and LyntHost --pair pairs a device");
    } else {
        watchForTray();
    }
    listenForLaunches();
    if (options_.pair) startTerminalPairing();
}

void LyntHostApp::watchForTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        makeTrayIcon();
        return;
    }
    LyntLog::info("app: no system tray yet; the panel opens as a window until one appears");
    trayWatch_ = std::make_unique<QTimer>();
    QObject::connect(trayWatch_.get(), &QTimer::timeout, [this] {
        if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
        trayWatch_->stop();
        makeTrayIcon();
    });
    trayWatch_->start(trayWatchMilliseconds);
    // A tray that starts with the desktop gets a moment; after that the panel shows as a window.
    QTimer::singleShot(trayGraceMilliseconds, qt_.get(), [this] {
        if (!tray_ && !(panelWindow_ && panelWindow_->isVisible())) showPanel();
    });
}

void LyntHostApp::makeTrayIcon() {
    tray_ = std::make_unique<QSystemTrayIcon>();
    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->setWindowTitle("Ovalis Host menu");
    QObject::connect(trayMenu_->addAction("Open"), &QAction::triggered, [this] { showPanel(); });
    QObject::connect(trayMenu_->addAction("Pair an iPhone or iPad\u2026"), &QAction::triggered, [this] {
        showPanel();
        if (!model()->showingPairing()) model()->openPairing();
    });
    trayMenu_->addSeparator();
    QObject::connect(trayMenu_->addAction("Quit Ovalis Host"), &QAction::triggered, [] { QApplication::quit(); });
    tray_->setContextMenu(trayMenu_.get());
    updateTrayIcon();
    model()->addObserver([this](HostModel::Field field) {
        if (field == HostModel::Field::status || field == HostModel::Field::accepting) updateTrayIcon();
    });
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) panelWindow(true).toggleNear(trayAnchor());
        // The first click of a double-click opened it already.
        else if (reason == QSystemTrayIcon::DoubleClick && !panelWindow(true).isVisible())
            panelWindow(true).showNear(trayAnchor());
    });
    tray_->show();
    LyntLog::info("app: the panel opens from the tray icon");
}

QRect LyntHostApp::trayAnchor() const {
    // A tray that speaks StatusNotifierItem does not tell where its icon is; the pointer that
    // just clicked it is there.
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    return icon.isEmpty() ? QRect(QCursor::pos() - QPoint(8, 8), QSize(16, 16)) : icon;
}

void LyntHostApp::updateTrayIcon() {
    if (!tray_) return;
    tray_->setIcon(AppIcon::trayIcon(qt(HostPanel::statusSymbol(model()->status()))));
    tray_->setToolTip("Ovalis Host\n" + qt(model()->statusText()));
}

HostPanelWindow& LyntHostApp::panelWindow(bool popup) {
    if (!panel_) {
        HostPanel::Environment environment;
        environment.openSetup = [this] { openSetup(); };
        environment.activate = activateApplication;
        environment.quit = [] { QApplication::quit(); };
        environment.confirmReset = [this] {
            if (panelWindow_) panelWindow_->presentResetConfirmation();
        };
        panel_ = HostPanel::make(*runtime_, model(), updates(), std::move(environment));
    }
    if (!panelWindow_ || panelWindow_->isPopup() != popup) {
        panelWindow_.reset();
        panelWindow_ = std::make_unique<HostPanelWindow>(*runtime_, panel_, popup);
    }
    return *panelWindow_;
}

void LyntHostApp::showPanel() {
    if (isOffscreen()) return;
    if (tray_ && tray_->isVisible() && !tray_->geometry().isEmpty()) panelWindow(true).showNear(tray_->geometry());
    else panelWindow(false).showAsWindow(); // no tray, or one that does not say where its icon is
}

void LyntHostApp::openSetup() { setup_->present(); }

std::unique_ptr<PairingFollower> LyntHostApp::followPairing(PairingFollower::Sink sink) {
    // A window, not the tray's panel: it stays while the user turns to the phone or the terminal.
    if (!isOffscreen()) panelWindow(false).showAsWindow();
    if (!model()->showingPairing()) model()->openPairing();
    return std::make_unique<PairingFollower>(model(), runtime_->mainQueue(), std::move(sink));
}

void LyntHostApp::startTerminalPairing() {
    const bool colour = ::isatty(STDOUT_FILENO) == 1;
    // Printed to this terminal only: the code never goes into the log.
    terminalPairing_ = followPairing([colour](const PairingFollower::Event& event) {
        TerminalPairing::print(TerminalPairing::text(event, colour));
        if (event.kind != PairingFollower::Event::Kind::code)
            TerminalPairing::print("Ovalis Host keeps serving; Ctrl-C stops it.\n");
    });
}

void LyntHostApp::listenForLaunches() {
    if (!instance_ || !instance_->claimed()) return;
    InstanceRequests::Handlers handlers;
    handlers.show = [this] {
        LyntLog::info("app: launched again, so the panel is shown");
        showPanel();
        return !isOffscreen();
    };
    handlers.pair = [this](PairingFollower::Sink sink) {
        LyntLog::info("app: pairing asked for from a terminal");
        return followPairing(std::move(sink));
    };
    handlers.pairAbandoned = [this] {
        if (model()->showingPairing()) model()->closePairing();
    };
    requests_ = std::make_unique<InstanceRequests>(instance_->listeningSocket(), std::move(handlers));
}

void LyntHostApp::watchTerminationSignals() {
    // The pipe must exist before the handlers are installed. If it cannot be made, the signals
    // keep their previous handling. Non-blocking mode keeps the handler's write from stalling and
    // lets the read loop below end.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action{};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are restarted where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    signals_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signals_.get(), &QSocketNotifier::activated, [] {
        char bytes[16];
        // Drains the pipe, since the notifier fires again while bytes remain. After two signals
        // the first read returns 2 and the next returns -1, ending the loop.
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        LyntLog::info("app: stopping on a termination signal");
        QApplication::quit();
    });
}

int LyntHostApp::exec() {
    runtime_->pollMain();
    const int status = QApplication::exec();
    // Windows brought onto the device's display go back before the host goes.
    platform_->applicationWillTerminate();
    runtime_->pollMain();
    return status;
}

} // namespace host
