#pragma once

#include "Platform/Desktop/Workspace.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// The simulated shared workspace.
class SimWorkspace : public Workspace {
public:
    explicit SimWorkspace(SimWorld& world) : world_(world) {}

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

private:
    // Borrowed, so the world must outlive this object; the methods lock its mutex without checking
    // that it still exists.
    SimWorld& world_;
};

} // namespace platform
