#pragma once

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/Overlays.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Desktop/Workspace.h"

#include <atomic>

namespace platform {

// What a Wayland client cannot have: other applications' windows (listing, moving, raising),
// the running applications behind them, and windows above everything on a chosen monitor. The
// trust check stands for the input permission too, and input does work here (through mutter's
// remote-desktop session, with no consent step), so the process counts as trusted; every window
// request fails with apiDisabled, the window list cannot be had, and no application is listed.
// URLs still open (xdg-open).
class UnavailableWindowServices final : public Accessibility, public WindowList, public Workspace, public Overlays {
public:
    // Accessibility
    AXElement createApplication(Pid pid) override { return {pid, 0}; }
    AXError copyAttributeValue(const AXElement&, std::string_view, AXValue&) override { return AXError::apiDisabled; }
    AXError setAttributeValue(const AXElement&, std::string_view, const AXValue&) override { return AXError::apiDisabled; }
    AXError performAction(const AXElement&, std::string_view) override { return AXError::apiDisabled; }
    AXError pid(const AXElement&, Pid&) override { return AXError::apiDisabled; }
    AXError setMessagingTimeout(const AXElement&, float) override { return AXError::apiDisabled; }
    bool isProcessTrusted() override { return true; }
    bool isProcessTrustedWithOptions(bool) override { return true; }

    // WindowList: the list cannot be had at all.
    std::optional<std::vector<WindowInfo>> onScreenWindows(bool) override { return std::nullopt; }

    // Workspace
    std::vector<RunningApplication> runningApplications() override { return {}; }
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    std::optional<IconImage> icon(Pid) override { return std::nullopt; }
    Pid currentProcessIdentifier() override;
    bool activate(Pid) override { return false; }
    bool unhide(Pid) override { return false; }
    bool openURL(const std::string& url) override;
    ObserverToken addObserver(WorkspaceNotification, Observer) override { return ++nextToken_; }
    void removeObserver(ObserverToken) override {}
    ObserverToken observeWillTerminate(std::function<void()>) override { return ++nextToken_; }
    void removeWillTerminateObserver(ObserverToken) override {}
    void runCurrentRunLoop(double) override {}

    // Overlays: nothing is shown, so no overlay is ever on a screen.
    std::int32_t shieldingWindowLevel() override { return 0x7fffffff; }
    OverlayID show(const OverlayWindow&) override { return ++nextToken_; }
    void orderOut(OverlayID) override {}
    std::optional<DisplayID> screenOf(OverlayID) override { return std::nullopt; }

private:
    std::atomic<std::uint64_t> nextToken_{0};
};

} // namespace platform
