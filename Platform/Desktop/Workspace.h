#pragma once

#include "Platform/Foundation/Bytes.h"
#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/Displays.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class ActivationPolicy { regular, accessory, prohibited };

// An application's icon as straight (not premultiplied) RGBA, 8 bits a sample, rows top down.
struct IconImage {
    int width = 0;
    int height = 0;
    Bytes rgba;
};

// A snapshot of one running application.
struct RunningApplication {
    Pid pid = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isActive = false;
    bool isHidden = false;
    bool isTerminated = false;
};

enum class WorkspaceNotification { didLaunch, didTerminate, didActivate, didHide, didUnhide };

// The shared workspace: running applications, activation, URLs and its notification centre.
class Workspace {
public:
    virtual ~Workspace() = default;

    // In the workspace's order.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    virtual std::optional<IconImage> icon(Pid pid) = 0;
    // This process's identifier.
    virtual Pid currentProcessIdentifier() = 0;

    // Activation with no options; false when the application is gone.
    virtual bool activate(Pid pid) = 0;
    virtual bool unhide(Pid pid) = 0;
    virtual bool openURL(const std::string& url) = 0;

    // Observers are called on the main queue with the application concerned, when there is one.
    using Observer = std::function<void(WorkspaceNotification, const std::optional<RunningApplication>&)>;
    virtual ObserverToken addObserver(WorkspaceNotification name, Observer observer) = 0;
    virtual void removeObserver(ObserverToken token) = 0;

    // The application's will-terminate notification, on the main queue.
    virtual ObserverToken observeWillTerminate(std::function<void()> handler) = 0;
    virtual void removeWillTerminateObserver(ObserverToken token) = 0;
    // Runs the current run loop this much longer (from a will-terminate observer: so that window
    // moves take effect before the process exits).
    virtual void runCurrentRunLoop(double seconds) = 0;
};

} // namespace platform
