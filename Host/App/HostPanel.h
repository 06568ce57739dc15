#pragma once

// The panel controller: turns the model into the snapshot the panel's views draw and the
// actions they call, refreshes on every appearance, closes pairing on every disappearance,
// polls the permissions every 2 s while one is missing and the panel is shown, and keeps the
// reset confirmation. Main queue; the windows around it are the application's.
//
//   auto panel = host::HostPanel::make(runtime, model, updates, environment);
//   content->setState(panel->state()); content->setActions(panel->actions());
//   panel->appear(); ... panel->disappear();

#include "Host/App/HostModel.h"
#include "Host/App/HostPanelActions.h"
#include "Host/App/HostPanelState.h"
#include "Host/App/HostUpdates.h"
#include "Platform/Runtime/RepeatingTimer.h"
#include "Platform/Runtime/Runtime.h"

#include <functional>
#include <memory>
#include <string_view>

namespace host {

class HostPanel : public std::enable_shared_from_this<HostPanel> {
public:
    // What the controller asks of the application around it.
    struct Environment {
        std::function<void()> openSetup;  // open the setup window or bring it forward, then activate
        std::function<void()> activate;   // bring the application to the front
        std::function<void()> quit;       // terminate the application
        std::function<void()> confirmReset; // show the confirmation while confirmingReset()
    };

    static constexpr std::chrono::seconds permissionPoll{2};
    static constexpr std::string_view endedReason = "The session was ended on the computer.";
    static constexpr std::string_view resetTitle = "Reset pairing?";
    static constexpr std::string_view resetMessage = "Every iPhone and iPad will need to pair again.";
    static constexpr std::string_view resetButton = "Reset";

    static std::shared_ptr<HostPanel> make(platform::Runtime& runtime, std::shared_ptr<HostModel> model,
                                           std::shared_ptr<HostUpdates> updates, Environment environment);
    ~HostPanel();
    HostPanel(const HostPanel&) = delete;
    HostPanel& operator=(const HostPanel&) = delete;

    // The system symbol of the menu-bar item for a status.
    static std::string_view statusSymbol(const HostModel::Status& status);

    HostPanelState state() const;
    HostPanelActions actions();

    // The panel was shown / hidden.
    void appear();
    void disappear();
    bool isShown() const { return shown_; }
    bool isPolling() const { return poll_.isActive(); }

    // The reset confirmation: "Reset" confirms, anything else dismisses.
    bool confirmingReset() const { return confirmingReset_; }
    void resetConfirmed();
    void resetDismissed();

    const std::shared_ptr<HostModel>& model() const { return model_; }
    const std::shared_ptr<HostUpdates>& updates() const { return updates_; }

private:
    struct Token {};

public:
    HostPanel(Token, platform::Runtime& runtime, std::shared_ptr<HostModel> model, std::shared_ptr<HostUpdates> updates,
              Environment environment);

private:
    bool permissionMissing() const;
    // Polls while shown and a permission is missing; a change of either restarts or ends it.
    void updatePolling();

    platform::Runtime& runtime_;
    const std::shared_ptr<HostModel> model_;
    const std::shared_ptr<HostUpdates> updates_;
    const Environment environment_;
    HostModel::ObserverID observer_ = 0;
    bool shown_ = false;
    bool confirmingReset_ = false;
    platform::RepeatingTimer poll_;
};

// The two permission actions, shared by the panel and the setup window.
void allowScreenRecording();
void allowAccessibility();

} // namespace host
