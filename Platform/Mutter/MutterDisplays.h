#pragma once

#include "Platform/Linux/DBusConnection.h"
#include "Platform/Desktop/Displays.h"
#include "Platform/Mutter/MutterDisplayState.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class Queue;

// The display services over mutter's DisplayConfig. The monitors are read once and again on
// every MonitorsChanged (on the bus's thread), so reading never waits for mutter; changes are
// temporary monitor configurations, which last until the session ends. Display IDs are given to
// connectors in the order they are first seen and stay theirs for the life of this object; a
// virtual display keeps its ID while its monitor is remade under another connector. Global
// coordinates are relative to the primary monitor's origin, which is where the main display is.
class MutterDisplays final : public DisplayServices {
public:
    static constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";

    MutterDisplays(std::shared_ptr<DBusConnection> bus, std::shared_ptr<Queue> mainQueue);
    ~MutterDisplays() override;
    MutterDisplays(const MutterDisplays&) = delete;
    MutterDisplays& operator=(const MutterDisplays&) = delete;

    CGError activeDisplayList(std::vector<DisplayID>& out) override;
    CGError onlineDisplayList(std::vector<DisplayID>& out) override;
    DisplayID mainDisplay() override;
    Rect bounds(DisplayID display) override;
    std::optional<DisplayMode> currentMode(DisplayID display) override;
    std::vector<DisplayMode> allModes(DisplayID display, bool includeDuplicateLowResolution) override;
    CGError setMode(DisplayID display, const DisplayMode& mode) override;
    DisplayID mirrorsDisplay(DisplayID display) override;
    bool isInMirrorSet(DisplayID display) override;
    std::uint32_t vendorNumber(DisplayID display) override;
    std::uint32_t modelNumber(DisplayID display) override;
    std::optional<DisplayConfiguration> beginConfiguration(CGError* error = nullptr) override;
    CGError completeConfiguration(const DisplayConfiguration& configuration, ConfigureOption option) override;
    std::vector<Screen> screens() override;
    ObserverToken observeScreenParameters(std::function<void()> handler) override;
    void removeScreenParametersObserver(ObserverToken token) override;

    // For the other mutter backends.
    // Reads the monitors now (waiting for mutter); false when it did not answer.
    bool refresh();
    MutterDisplayState state();
    std::string connector(DisplayID display);
    // 0 when no monitor has that connector.
    DisplayID displayID(const std::string& connector);
    // An ID for a display that has no monitor yet (a virtual display being made).
    DisplayID reserveID();
    void bind(DisplayID display, const std::string& connector);
    void release(DisplayID display);
    // Waits until the monitors satisfy the condition (checked under the lock); false at the deadline.
    bool waitUntil(const std::function<bool(const MutterDisplayState&)>& condition, std::chrono::milliseconds deadline);
    // Waits until a monitor that `before` lacks is active; its connector, or empty.
    std::string waitForNewMonitor(const MutterDisplayState& before, std::chrono::milliseconds deadline);
    // A temporary configuration with the monitor at this scale (and mode, when given).
    CGError applyMonitor(const std::string& connector, std::optional<std::string> modeId, std::optional<double> scale);

private:
    void monitorsChanged();
    CGError apply(MutterDisplayState state, std::uint32_t method);
    const MutterDisplayState::Monitor* monitorLocked(DisplayID display) const;
    DisplayID idLocked(const std::string& connector);
    Point originLocked() const;
    Rect boundsLocked(const MutterDisplayState::Monitor& monitor) const;
    std::vector<DisplayMode> modesLocked(const MutterDisplayState::Monitor& monitor) const;

    std::shared_ptr<DBusConnection> bus_;
    std::shared_ptr<Queue> mainQueue_;
    DBusConnection::SubscriptionId subscription_ = 0;

    std::mutex lock_;
    std::condition_variable changed_;
    MutterDisplayState state_;
    // The layout the observers were last told of.
    MutterDisplayState announced_;
    std::map<std::string, DisplayID> ids_;
    DisplayID nextID_ = 1;
    std::map<ObserverToken, std::shared_ptr<std::function<void()>>> observers_;
    ObserverToken nextToken_ = 1;
    // Replies to asynchronous reads may arrive while this object goes away: they check this
    // under its lock.
    struct Life {
        std::mutex lock;
        bool alive = true;
        // A notice to the observers is queued and has not run yet (under the object's lock).
        bool noticePending = false;
    };
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
};

} // namespace platform
