// Other applications' windows and the running applications on a real X desktop: real clients
// (a GTK application with a desktop file and an icon, xterm, xeyes, which does not say its
// process) under openbox, seen and moved through the window manager.

#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/X11Accessibility.h"
#include "Platform/X11/X11Clients.h"
#include "Platform/X11/X11WindowList.h"
#include "Platform/X11/X11Workspace.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/XDesktop.h"
#include "Tests/Support/XTestApps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace {

using namespace platform;
using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::XDesktop;
using testsupport::XTestApps;

class X11WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop_ = XDesktop::start();
        if (!desktop_->ready()) GTEST_SKIP() << desktop_->whyNot();
        data_ = XTestApps::writeDataFolder(desktop_->folder().path());
        clients_ = std::make_shared<X11Clients>(XConnection::open(desktop_->display()));
        accessibility_ = std::make_unique<X11Accessibility>(clients_);
        windowList_ = std::make_unique<X11WindowList>(clients_);
        X11Workspace::Options workspace;
        workspace.dataDirs = {data_, "/usr/share"};
        workspace.locale = "de_DE.UTF-8";
        workspace_ = std::make_unique<X11Workspace>(clients_, XConnection::open(desktop_->display()),
                                                    runtime_->mainQueue(), workspace);
    }

    // The process's first window, once the window manager manages it.
    std::optional<AXElement> windowOf(pid_t pid) {
        std::optional<AXElement> found;
        eventually([&] {
            AXValue value;
            if (accessibility_->copyAttributeValue(accessibility_->createApplication(pid), ax::windows, value) !=
                AXError::success)
                return false;
            auto& list = std::get<std::vector<AXElement>>(value);
            if (!list.empty()) found = list.front();
            return found.has_value();
        });
        return found;
    }

    Rect frameOf(const AXElement& window) {
        AXValue position, size;
        EXPECT_EQ(accessibility_->copyAttributeValue(window, ax::position, position), AXError::success);
        EXPECT_EQ(accessibility_->copyAttributeValue(window, ax::size, size), AXError::success);
        return {std::get<Point>(position), std::get<Size>(size)};
    }

    // The frame as xwininfo sees the window manager's frame: the client's ancestor below the root.
    Rect xwininfoFrame(const AXElement& window) {
        auto field = [](const std::string& text, const std::string& label) {
            std::smatch match;
            const std::regex pattern(label + R"(:\s+(\S+))");
            return std::regex_search(text, match, pattern) ? match[1].str() : std::string();
        };
        std::string id = std::to_string(window.element);
        for (int depth = 0; depth < 8; ++depth) {
            const auto tree = desktop_->run({"xwininfo", "-tree", "-id", id}).output;
            const auto parent = field(tree, "Parent window id"), root = field(tree, "Root window id");
            if (parent.empty() || parent == root) break;
            id = parent;
        }
        const auto info = desktop_->run({"xwininfo", "-id", id}).output;
        auto number = [&](const char* label) {
            const auto text = field(info, label);
            return text.empty() ? -1.0 : std::stod(text);
        };
        return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
    }

    template <class T>
    T attribute(const AXElement& element, std::string_view name) {
        AXValue value;
        EXPECT_EQ(accessibility_->copyAttributeValue(element, name, value), AXError::success) << name;
        return std::holds_alternative<T>(value) ? std::get<T>(value) : T{};
    }

    std::unique_ptr<Runtime> runtime_ = Runtime::makeVirtual();
    std::unique_ptr<XDesktop> desktop_;
    std::filesystem::path data_;
    std::shared_ptr<X11Clients> clients_;
    std::unique_ptr<X11Accessibility> accessibility_;
    std::unique_ptr<X11WindowList> windowList_;
    std::unique_ptr<X11Workspace> workspace_;
};

TEST_F(X11WindowsTest, ListsRealClientsWithTheirProcessTitleFrameAndLayer) {
    auto app = XTestApps::launch(*desktop_, data_, "Ovalis Test Window", 200, 150, 400, 300);
    if (!app) GTEST_SKIP() << "GTK 3 for python3 is not installed";
    auto above = XTestApps::launch(*desktop_, data_, "Kept Above", 700, 150, 300, 200, XTestApps::Kind::above);
    auto xterm = desktop_->launch({"xterm", "-title", "Ovalis Terminal", "-geometry", "80x24+50+500"});
    auto xeyes = desktop_->launch({"xeyes", "-geometry", "200x150+900+500"});
    ASSERT_TRUE(above && xterm && xeyes);

    const auto appWindow = windowOf(app->pid()), xtermWindow = windowOf(xterm->pid()),
               eyesWindow = windowOf(xeyes->pid()), aboveWindow = windowOf(above->pid());
    ASSERT_TRUE(appWindow && xtermWindow && eyesWindow && aboveWindow) << "a client never got a managed window";

    // Titles from _NET_WM_NAME, and from WM_NAME where a client sets only that.
    EXPECT_EQ(attribute<std::string>(*appWindow, ax::title), "Ovalis Test Window");
    EXPECT_EQ(attribute<std::string>(*xtermWindow, ax::title), "Ovalis Terminal");
    EXPECT_EQ(attribute<std::string>(*appWindow, ax::subrole), ax::standardWindow);

    // The frame is the window manager's frame window, decoration included.
    for (const auto& window : {*appWindow, *xtermWindow, *eyesWindow}) {
        const Rect frame = frameOf(window), oracle = xwininfoFrame(window);
        EXPECT_EQ(frame, oracle) << "window " << window.element;
    }

    ASSERT_TRUE(eventually([&] {
        auto list = windowList_->onScreenWindows(true);
        return list && list->size() >= 4;
    }));
    const auto list = *windowList_->onScreenWindows(true);
    auto entry = [&](const AXElement& window) {
        for (auto& info : list)
            if (info.windowNumber == window.element) return info;
        ADD_FAILURE() << "window " << window.element << " is not listed";
        return WindowInfo{};
    };
    // xeyes does not say its process; the server knows it by its connection.
    EXPECT_EQ(entry(*eyesWindow).ownerPid, Pid(xeyes->pid()));
    EXPECT_EQ(entry(*xtermWindow).ownerPid, Pid(xterm->pid()));
    EXPECT_EQ(entry(*appWindow).ownerPid, Pid(app->pid()));
    EXPECT_EQ(entry(*appWindow).layer, X11WindowList::normalLayer);
    EXPECT_EQ(entry(*aboveWindow).layer, X11WindowList::aboveLayer);
    EXPECT_EQ(entry(*xtermWindow).bounds, frameOf(*xtermWindow));
    // Front to back: the window kept above comes before every ordinary one.
    EXPECT_EQ(list.front().windowNumber, aboveWindow->element);
}

TEST_F(X11WindowsTest, MovesResizesActivatesAndMinimisesThroughTheWindowManager) {
    auto app = XTestApps::launch(*desktop_, data_, "Ovalis Test Window", 200, 150, 400, 300);
    if (!app) GTEST_SKIP() << "GTK 3 for python3 is not installed";
    auto fixed = XTestApps::launch(*desktop_, data_, "Fixed Size", 900, 150, 300, 200, XTestApps::Kind::fixed);
    auto xterm = desktop_->launch({"xterm", "-geometry", "80x24+50+500"});
    ASSERT_TRUE(xterm && fixed);
    const auto window = windowOf(app->pid()), terminal = windowOf(xterm->pid()), unsizable = windowOf(fixed->pid());
    ASSERT_TRUE(window && terminal && unsizable);

    // Written frames read back at once, and xwininfo agrees.
    ASSERT_EQ(accessibility_->setAttributeValue(*window, ax::size, AXValue(Size{640, 480})), AXError::success);
    ASSERT_EQ(accessibility_->setAttributeValue(*window, ax::position, AXValue(Point{300, 200})), AXError::success);
    EXPECT_EQ(frameOf(*window), Rect(300, 200, 640, 480));
    EXPECT_EQ(xwininfoFrame(*window), Rect(300, 200, 640, 480));

    // A size the window manager will not give is a refusal: the frame reads back as it is.
    const Rect before = frameOf(*unsizable);
    ASSERT_EQ(accessibility_->setAttributeValue(*unsizable, ax::size, AXValue(Size{3000, 2000})), AXError::success);
    EXPECT_EQ(frameOf(*unsizable).size, before.size);
    EXPECT_EQ(frameOf(*unsizable), xwininfoFrame(*unsizable));

    // Activation through the application, then through one window.
    const auto terminalApp = accessibility_->createApplication(xterm->pid());
    ASSERT_EQ(accessibility_->setAttributeValue(terminalApp, ax::frontmost, AXValue(true)), AXError::success);
    EXPECT_TRUE(eventually([&] { return attribute<bool>(terminalApp, ax::frontmost); }));
    EXPECT_TRUE(eventually([&] {
        auto front = workspace_->frontmostApplication();
        return front && front->pid == xterm->pid();
    }));
    ASSERT_EQ(accessibility_->setAttributeValue(*window, ax::main, AXValue(true)), AXError::success);
    EXPECT_TRUE(eventually([&] { return attribute<bool>(*window, ax::focused); }));

    // Minimised: off the screen list, and back again.
    ASSERT_EQ(accessibility_->setAttributeValue(*window, ax::minimized, AXValue(true)), AXError::success);
    EXPECT_TRUE(attribute<bool>(*window, ax::minimized));
    auto listed = [&] {
        for (auto& info : windowList_->onScreenWindows(true).value_or(std::vector<WindowInfo>{}))
            if (info.windowNumber == window->element) return true;
        return false;
    };
    EXPECT_FALSE(listed());
    ASSERT_EQ(accessibility_->setAttributeValue(*window, ax::minimized, AXValue(false)), AXError::success);
    EXPECT_TRUE(eventually([&] { return !attribute<bool>(*window, ax::minimized) && listed(); }));

    // Full screen round-trips; a window in full screen is not moved.
    ASSERT_EQ(accessibility_->setAttributeValue(*window, ax::fullScreen, AXValue(true)), AXError::success);
    EXPECT_TRUE(attribute<bool>(*window, ax::fullScreen));
    EXPECT_EQ(accessibility_->setAttributeValue(*window, ax::position, AXValue(Point{10, 10})), AXError::cannotComplete);
    ASSERT_EQ(accessibility_->setAttributeValue(*window, ax::fullScreen, AXValue(false)), AXError::success);
    EXPECT_FALSE(attribute<bool>(*window, ax::fullScreen));

    // A closed window's element stays comparable and every request on it fails.
    app->stop();
    EXPECT_TRUE(eventually([&] {
        AXValue value;
        return accessibility_->copyAttributeValue(*window, ax::position, value) == AXError::invalidUIElement;
    }));
    EXPECT_EQ(accessibility_->setAttributeValue(*window, ax::position, AXValue(Point{0, 0})), AXError::invalidUIElement);
}

TEST_F(X11WindowsTest, ApplicationsAreNamedByTheirDesktopFilesAndLaunchesAndQuitsAreTold) {
    std::vector<std::pair<WorkspaceNotification, RunningApplication>> told;
    for (auto name : {WorkspaceNotification::didLaunch, WorkspaceNotification::didTerminate,
                      WorkspaceNotification::didActivate, WorkspaceNotification::didHide})
        workspace_->addObserver(name, [&](WorkspaceNotification n, const std::optional<RunningApplication>& app) {
            ASSERT_TRUE(runtime_->mainQueue()->isCurrent());
            told.emplace_back(n, *app);
        });
    auto toldOf = [&](WorkspaceNotification name, pid_t pid) {
        return std::any_of(told.begin(), told.end(), [&](auto& t) { return t.first == name && t.second.pid == pid; });
    };

    auto app = XTestApps::launch(*desktop_, data_, "Ovalis Test Window", 200, 150, 400, 300);
    if (!app) GTEST_SKIP() << "GTK 3 for python3 is not installed";
    auto xterm = desktop_->launch({"xterm"});
    auto xeyes = desktop_->launch({"xeyes"});
    ASSERT_TRUE(xterm && xeyes);
    ASSERT_TRUE(runtime_->runUntil([&] {
        return toldOf(WorkspaceNotification::didLaunch, app->pid()) &&
               toldOf(WorkspaceNotification::didLaunch, xterm->pid()) &&
               toldOf(WorkspaceNotification::didLaunch, xeyes->pid());
    }));

    auto find = [&](pid_t pid) {
        for (auto& running : workspace_->runningApplications())
            if (running.pid == pid) return running;
        ADD_FAILURE() << "pid " << pid << " is not running";
        return RunningApplication{};
    };
    struct Expected {
        pid_t pid;
        std::string bundle, name;
    };
    // By StartupWMClass (with the German name), by the command (xterm), by the executable's name.
    for (const auto& e : {Expected{app->pid(), XTestApps::desktopId, XTestApps::germanName},
                          Expected{xterm->pid(), "debian-xterm", "XTerm"}, Expected{xeyes->pid(), "xeyes", "XEyes"}}) {
        const auto running = find(e.pid);
        EXPECT_EQ(running.bundleIdentifier, e.bundle) << e.pid;
        EXPECT_EQ(running.localizedName, e.name) << e.pid;
        EXPECT_EQ(running.activationPolicy, ActivationPolicy::regular) << e.pid;
    }

    // The icon theme's 128 x 128 PNG, since GTK offers none that large.
    const auto icon = workspace_->icon(app->pid());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 128);
    EXPECT_EQ(icon->height, 128);
    ASSERT_EQ(icon->rgba.size(), 128u * 128u * 4u);
    EXPECT_EQ(icon->rgba[0], XTestApps::iconRed);
    EXPECT_EQ(icon->rgba[1], XTestApps::iconGreen);
    EXPECT_EQ(icon->rgba[2], XTestApps::iconBlue);
    EXPECT_EQ(icon->rgba[3], 0xFF);

    ASSERT_TRUE(workspace_->activate(app->pid()));
    EXPECT_TRUE(runtime_->runUntil([&] { return toldOf(WorkspaceNotification::didActivate, app->pid()); }));
    EXPECT_TRUE(find(app->pid()).isActive);

    const auto window = windowOf(xterm->pid());
    ASSERT_TRUE(window);
    ASSERT_EQ(accessibility_->setAttributeValue(*window, ax::minimized, AXValue(true)), AXError::success);
    EXPECT_TRUE(runtime_->runUntil([&] { return toldOf(WorkspaceNotification::didHide, xterm->pid()); }));
    EXPECT_TRUE(find(xterm->pid()).isHidden);

    xeyes->stop();
    EXPECT_TRUE(runtime_->runUntil([&] { return toldOf(WorkspaceNotification::didTerminate, xeyes->pid()); }));
    for (auto& running : workspace_->runningApplications()) EXPECT_NE(running.pid, xeyes->pid());
}

TEST_F(X11WindowsTest, ADesktopFileInstalledOrRemovedWhileTheHostRunsNamesTheNextWindowOfItsClass) {
    // Each terminal is a process of its own, named when first listed.
    auto terminal = [&](std::vector<std::unique_ptr<ChildProcess>>& running) {
        auto xterm = desktop_->launch({"xterm", "-class", "OvalisLater"});
        if (!xterm) return RunningApplication{};
        const pid_t pid = xterm->pid();
        running.push_back(std::move(xterm));
        RunningApplication found;
        EXPECT_TRUE(eventually([&] {
            for (auto& app : workspace_->runningApplications())
                if (app.pid == pid) found = app;
            return found.pid == pid;
        })) << "the terminal is not listed";
        return found;
    };
    std::vector<std::unique_ptr<ChildProcess>> running;
    EXPECT_EQ(terminal(running).bundleIdentifier, "debian-xterm") << "named by xterm's own desktop file";

    std::ofstream(data_ / "applications/ovalis-later.desktop")
        << "[Desktop Entry]\nType=Application\nName=Later Terminal\nExec=xterm -class OvalisLater\n"
           "Icon=ovalis-later\nStartupWMClass=OvalisLater\n";
    XTestApps::writeIcon(data_, "ovalis-later", 0x80, 0x40, 0xC0);
    const auto installed = terminal(running);
    EXPECT_EQ(installed.bundleIdentifier, "ovalis-later");
    EXPECT_EQ(installed.localizedName, "Later Terminal");
    const auto icon = workspace_->icon(installed.pid);
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->rgba.size(), 128u * 128u * 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.begin() + 4),
              (std::vector<std::uint8_t>{0x80, 0x40, 0xC0, 0xFF}));

    std::filesystem::remove(data_ / "applications/ovalis-later.desktop");
    EXPECT_EQ(terminal(running).bundleIdentifier, "debian-xterm");
}

} // namespace
