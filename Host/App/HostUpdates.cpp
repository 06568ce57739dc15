#include "Host/App/HostUpdates.h"

#include "Host/App/AppBundle.h"
#include "LyntKit/Log/LyntLog.h"

namespace host {

std::shared_ptr<void> StandInUpdaterController::observeCanCheckForUpdates(std::function<void()> handler) {
    // The value never changes: the initial call is the only one.
    handler();
    return std::make_shared<int>(0);
}

void StandInUpdaterController::checkForUpdates() { lynt::LyntLog::info("updates: no update available"); }

std::shared_ptr<HostUpdates> HostUpdates::make(std::shared_ptr<platform::Queue> mainQueue, std::function<void()> activate) {
    return make(std::move(mainQueue), std::move(activate), AppBundle::info(AppBundle::updateKeyKey),
                [] { return std::make_shared<StandInUpdaterController>(); });
}

std::shared_ptr<HostUpdates> HostUpdates::make(std::shared_ptr<platform::Queue> mainQueue, std::function<void()> activate,
                                               std::optional<std::string> signingKey, MakeController makeController) {
    auto updates = std::make_shared<HostUpdates>(Token{}, std::move(mainQueue), std::move(activate));
    // With a missing or empty key the object is still returned, but controller() is null and
    // canCheck() stays false.
    if (!signingKey || signingKey->empty() || !makeController) return updates;
    auto controller = makeController();
    if (!controller) return updates;
    // Weak references, because the controller may keep the handler: strong ones would form a cycle
    // through controller_.
    std::weak_ptr<HostUpdates> weak = updates;
    std::weak_ptr<UpdaterController> weakController = controller;
    auto main = updates->main_;
    updates->observation_ = controller->observeCanCheckForUpdates([weak, weakController, main] {
        const auto current = weakController.lock();
        if (!current) return;
        const bool value = current->canCheckForUpdates();
        main->async([weak, value] {
            if (auto self = weak.lock()) self->setCanCheck(value);
        });
    });
    updates->controller_ = std::move(controller);
    return updates;
}

HostUpdates::HostUpdates(Token, std::shared_ptr<platform::Queue> mainQueue, std::function<void()> activate)
    : main_(std::move(mainQueue)), activate_(std::move(activate)) {}

std::uint64_t HostUpdates::addObserver(std::function<void()> observer) { return observers_.add(std::move(observer)); }

void HostUpdates::removeObserver(std::uint64_t id) { observers_.remove(id); }

void HostUpdates::setCanCheck(bool value) {
    // Repeated values stop here, so reports of true, true, false notify observers twice.
    if (canCheck_ == value) return;
    canCheck_ = value;
    observers_.notify();
}

void HostUpdates::standardUserDriverWillShowUpdate() {
    std::weak_ptr<HostUpdates> weak = weak_from_this();
    main_->async([weak] {
        if (auto self = weak.lock(); self && self->activate_) self->activate_();
    });
}

} // namespace host
