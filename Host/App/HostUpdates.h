#pragma once

// The adapter to the application-update framework. The host has an updater only when its
// information dictionary names an update-signing key; without one the panel shows no update
// button and checking does nothing. This build has no update framework: the updater it makes
// for a named key is a stand-in that can always check and never finds an update.
//
//   auto updates = host::HostUpdates::make(runtime.mainQueue(), [] { /* bring the app forward */ });
//   if (updates->controller()) updates->controller()->checkForUpdates();

#include "Host/App/Observers.h"
#include "Platform/Runtime/Queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace host {

// The framework's standard updater controller, started when made.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual bool canCheckForUpdates() const = 0;
    // Calls the handler with the current value at once and with every new one, from any thread,
    // until the returned observation is dropped.
    [[nodiscard]] virtual std::shared_ptr<void> observeCanCheckForUpdates(std::function<void()> handler) = 0;
    // A check the user asked for.
    virtual void checkForUpdates() = 0;
};

// The updater of this build: it can always check and finds nothing to install.
class StandInUpdaterController : public UpdaterController {
public:
    bool canCheckForUpdates() const override { return true; }
    std::shared_ptr<void> observeCanCheckForUpdates(std::function<void()> handler) override;
    void checkForUpdates() override;
};

class HostUpdates : public std::enable_shared_from_this<HostUpdates> {
public:
    using MakeController = std::function<std::shared_ptr<UpdaterController>()>;

    // Main queue. `activate` brings the application to the front. `signingKey` is the
    // information dictionary's entry; `makeController` makes the framework's controller.
    static std::shared_ptr<HostUpdates> make(std::shared_ptr<platform::Queue> mainQueue, std::function<void()> activate);
    static std::shared_ptr<HostUpdates> make(std::shared_ptr<platform::Queue> mainQueue, std::function<void()> activate,
                                             std::optional<std::string> signingKey, MakeController makeController);

    // Tracked: observers hear of each real change, on the main queue.
    bool canCheck() const { return canCheck_; }
    std::uint64_t addObserver(std::function<void()> observer);
    void removeObserver(std::uint64_t id);

    // None without an update-signing key.
    UpdaterController* controller() const { return controller_.get(); }

    // Hooks the framework calls, from any thread.
    // Its standard interface is about to show an update: a menu-bar application must come forward.
    void standardUserDriverWillShowUpdate();
    // Gentle reminders for scheduled checks are supported.
    bool supportsGentleScheduledUpdateReminders() const { return true; }

private:
    struct Token {};

public:
    HostUpdates(Token, std::shared_ptr<platform::Queue> mainQueue, std::function<void()> activate);

private:
    void setCanCheck(bool value);

    const std::shared_ptr<platform::Queue> main_;
    const std::function<void()> activate_;
    bool canCheck_ = false;
    std::shared_ptr<UpdaterController> controller_;
    std::shared_ptr<void> observation_;
    Observers<> observers_;
};

} // namespace host
