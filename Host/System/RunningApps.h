#pragma once

#include "Host/Display/WindowMover.h"
#include "LyntKit/Common/Geometry.h"
#include "LyntKit/Wire/HostRecords.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/Bytes.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/WorkItem.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Posted on the default notification centre, on the main queue, 0.25 s after the last change to
// the running applications.
inline const std::string lyntRunningAppsChanged = std::string(platform::kAppIdentifier) + ".runningAppsChanged";

// The computer's regular applications (never this one) in most-recently-used order, their icons, and
// bringing one to the front: by stepping through the list like an application switcher or by
// process identifier, optionally moving its front window onto the display the device looks at.
// Main queue only.
class RunningApps : public std::enable_shared_from_this<RunningApps> {
public:
    // Where the application's window should be (global display coordinates), or none to leave
    // windows where they are.
    using Target = std::function<std::optional<lynt::Rect>()>;
    // Told each window before it is moved, with its frame before the move.
    using Remember = std::function<void(const Window&, const lynt::Rect&)>;

    static std::shared_ptr<RunningApps> make();
    ~RunningApps();
    RunningApps(const RunningApps&) = delete;
    RunningApps& operator=(const RunningApps&) = delete;

    std::vector<lynt::RunningApp> snapshot() const;
    // The icon of the first running application with this bundle identifier, as a 128 × 128
    // RGBA PNG; cached for the life of the process.
    std::optional<platform::Bytes> iconPNG(const std::string& bundleID);

    // A step through the list frozen at the first step and kept while steps follow within
    // 1.5 s; clamped at both ends. With fewer than two applications only `settled` is called.
    void switchApp(int step, Target onto, Remember remember, std::function<void()> settled);
    // Brings a listed application to the front over 0.6 s; `settled` is called once at the end
    // (at once when the process is not one of the listed applications).
    void activate(platform::Pid pid, Target onto, Remember remember, std::function<void()> settled);

    // Process identifiers, most recently activated first.
    const std::vector<platform::Pid>& recent() const { return recent_; }

    static constexpr int iconSide = 128;

private:
    struct Browse {
        std::vector<platform::Pid> list;
        std::size_t index = 0;
        platform::TimePoint expires;
    };

    RunningApps();
    void handle(platform::WorkspaceNotification name, const std::optional<platform::RunningApplication>& app);
    std::vector<platform::RunningApplication> ordered() const;

    std::vector<platform::Pid> recent_;
    std::vector<platform::ObserverToken> observers_;
    std::map<std::string, platform::Bytes> iconCache_;
    std::optional<Browse> browse_;
    std::shared_ptr<platform::WorkItem> notifyWork_;
};

} // namespace host
