#pragma once

// The application: the system runtime with Qt's event loop as its main queue, the simulated Mac
// the host runs on, the model (and with it the server) made when the scenes are first built,
// the tray icon that opens the panel, and the setup window, shown at launch while a permission
// is missing. Without a system tray the host keeps serving and says the panel is unavailable;
// without a display it runs on Qt's offscreen platform. SIGTERM and SIGINT end it cleanly.
//
//   int main(int argc, char** argv) { host::LyntHostApp app(argc, argv); return app.exec(); }

#include <QSystemTrayIcon>

#include <memory>

class QApplication;
class QSocketNotifier;

namespace platform {
class HostPlatform;
class Runtime;
} // namespace platform

namespace host {

class HostModel;
class HostPanel;
class HostPanelWindow;
class HostUpdates;
class SetupWindow;

class LyntHostApp {
public:
    // Before Qt starts: no display → the offscreen platform.
    static void chooseQtPlatform();

    LyntHostApp(int& argc, char** argv);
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
    HostPanelWindow& panelWindow();
    void openSetup();
    void updateTrayIcon();
    void watchTerminationSignals();

    std::unique_ptr<platform::Runtime> runtime_;
    std::unique_ptr<platform::HostPlatform> platform_;
    std::unique_ptr<QApplication> qt_;
    std::shared_ptr<HostModel> model_;
    std::shared_ptr<HostUpdates> updates_;
    std::shared_ptr<HostPanel> panel_;
    std::unique_ptr<HostPanelWindow> panelWindow_;
    std::unique_ptr<SetupWindow> setup_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QSocketNotifier> signals_;
};

} // namespace host
