#pragma once

#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/IconTheme.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/X11/X11Clients.h"
#include "Platform/X11/XEventThread.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace platform {

class Queue;

// The running applications of an X desktop: the managed clients grouped by process, named by
// their desktop files. Launches, quits, activations and hiding are told from the window
// manager's property changes on the root and on the clients, read on a thread of its own and
// compared with the last state; observers run on the main queue.
class X11Workspace : public Workspace {
public:
    struct Options {
        // Where desktop files and icon themes are looked for; empty: the XDG data folders.
        std::vector<std::filesystem::path> dataDirs;
        std::string locale;
    };

    // `events` is a connection of the workspace's own, to the same display.
    X11Workspace(std::shared_ptr<X11Clients> clients, std::shared_ptr<XConnection> events,
                 std::shared_ptr<Queue> mainQueue, Options options);
    ~X11Workspace() override;

    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<IconImage> icon(Pid pid) override;
    Pid currentProcessIdentifier() override;
    bool activate(Pid pid) override;
    bool unhide(Pid pid) override;
    bool openURL(const std::string& url) override;
    ObserverToken addObserver(WorkspaceNotification name, Observer observer) override;
    void removeObserver(ObserverToken token) override;
    ObserverToken observeWillTerminate(std::function<void()> handler) override;
    void removeWillTerminateObserver(ObserverToken token) override;
    void runCurrentRunLoop(double seconds) override;

    // The host is quitting: the will-terminate observers run, on the main queue.
    void postWillTerminate();

    static constexpr int iconSide = 128;

private:
    struct Group {
        Pid pid = 0;
        std::vector<ClientFacts> windows; // front to back
    };
    struct Identity {
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> name;
        std::string icon;
    };

    std::vector<Group> groups(xcb_window_t& active);
    RunningApplication describe(const Group& group, xcb_window_t active);
    Identity identityOf(const Group& group);
    // On the event thread: compares the applications with the last look and tells the observers.
    void refresh();
    void watchWindows(const std::vector<Group>& groups);
    void post(WorkspaceNotification name, const RunningApplication& app);

    std::shared_ptr<X11Clients> clients_;
    std::shared_ptr<Queue> mainQueue_;
    DesktopEntries entries_;
    IconTheme icons_;

    std::mutex lock_;
    std::map<Pid, Identity> identities_;
    ObserverToken nextToken_ = 1;
    std::map<ObserverToken, std::pair<WorkspaceNotification, std::shared_ptr<Observer>>> observers_;
    std::map<ObserverToken, std::shared_ptr<std::function<void()>>> terminateObservers_;

    // The event thread's own.
    std::map<Pid, RunningApplication> known_;
    Pid knownActive_ = 0;
    std::set<xcb_window_t> watched_;
    bool dirty_ = true;
    std::shared_ptr<XConnection> eventConnection_;
    std::unique_ptr<XEventThread> events_;
};

} // namespace platform
