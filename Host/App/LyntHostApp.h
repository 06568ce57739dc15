#pragma once

// The application: the system runtime with Qt's event loop as its main queue, the computer the
// host serves, the model (and with it the server) made when the scenes are first built, the tray
// icon that opens the panel, and the setup window, shown at launch while a permission is missing.
// A tray that starts later is noticed and gets its icon then; on a desktop without one the panel
// opens as an ordinary window, at launch and whenever the host is launched again. Without a
// display it runs on Qt's offscreen platform and pairs from a terminal (`--pair`). Later launches
// reach it over the instance socket. SIGTERM and SIGINT end it cleanly.
//
//   host::LyntHostApp app(argc, argv, options, std::move(instance)); return app.exec();

#include "Host/App/HostOptions.h"
#include "Host/App/PairingFollower.h"

#include <QRect>
#include <QSystemTrayIcon>

#include <memory>

class QApplication;
class QMenu;
class QSocketNotifier;
class QTimer;

namespace platform {
class HostPlatform;
class Runtime;
} // namespace platform

namespace host {

class HostModel;
class HostPanel;
class HostPanelWindow;
class HostUpdates;
class InstanceRequests;
class PairingFollower;
class SetupWindow;
class SingleInstance;

class LyntHostApp {
public:
    // How often the host looks for a system tray that has none yet.
    static constexpr int trayWatchMilliseconds = 1000;
    // How long a desktop without a tray at launch is given for one to start before the panel
    // opens as a window.
    static constexpr int trayGraceMilliseconds = 2500;

    // Before Qt starts: no display → the offscreen platform.
    static void chooseQtPlatform();

    // `instance`: this host's claim on the instance socket; none runs without the guard.
    LyntHostApp(int& argc, char** argv, HostOptions options = {}, std::unique_ptr<SingleInstance> instance = nullptr);
    ~LyntHostApp();
    LyntHostApp(const LyntHostApp&) = delete;
    LyntHostApp& operator=(const LyntHostApp&) = delete;

    // Runs until quit or a termination signal; the process's exit status.
    int exec();

    // Made on first use and kept for the life of the application.
    const std::shared_ptr<HostModel>& model();
    const std::shared_ptr<HostUpdates>& updates();

private:
    void buildScenes();
    // The panel's window of the kind asked for, made anew when the other kind was shown.
    HostPanelWindow& panelWindow(bool popup);
    // Next to the tray icon when there is one, else as a window; nothing without a display.
    void showPanel();
    void openSetup();
    void watchForTray();
    void makeTrayIcon();
    void updateTrayIcon();
    QRect trayAnchor() const;
    // Shows the panel as a window with pairing open, and follows pairing for `sink`.
    std::unique_ptr<PairingFollower> followPairing(PairingFollower::Sink sink);
    void startTerminalPairing();
    void listenForLaunches();
    void watchTerminationSignals();

    const HostOptions options_;
    // What the command line asked of the platform; the backend choice will take these.
    const platform::HostPlatformOptions platformOptions_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<platform::Runtime> runtime_;
    std::unique_ptr<platform::HostPlatform> platform_;
    std::unique_ptr<QApplication> qt_;
    std::shared_ptr<HostModel> model_;
    std::shared_ptr<HostUpdates> updates_;
    std::shared_ptr<HostPanel> panel_;
    std::unique_ptr<HostPanelWindow> panelWindow_;
    std::unique_ptr<SetupWindow> setup_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<QTimer> trayWatch_;
    std::unique_ptr<InstanceRequests> requests_;
    std::unique_ptr<PairingFollower> terminalPairing_;
    std::unique_ptr<QSocketNotifier> signals_;
};

} // namespace host
