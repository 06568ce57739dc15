#include "Host/App/HostPanel.h"

#include "Host/App/HostReport.h"
#include "Host/App/QRCode.h"
#include "Host/Net/HostSession.h"
#include "Host/System/Permissions.h"
#include "LyntKit/Channel/PairingCode.h"

namespace host {

void allowScreenRecording() {
    Permissions::requestScreenRecordingOnce();
    Permissions::open(Permissions::screenRecordingLink);
}

void allowAccessibility() {
    Permissions::promptForAccessibility();
    Permissions::open(Permissions::accessibilityLink);
}

std::shared_ptr<HostPanel> HostPanel::make(platform::Runtime& runtime, std::shared_ptr<HostModel> model,
                                           std::shared_ptr<HostUpdates> updates, Environment environment) {
    auto panel = std::make_shared<HostPanel>(Token{}, runtime, std::move(model), std::move(updates), std::move(environment));
    std::weak_ptr<HostPanel> weak = panel;
    // Registered here rather than in the constructor, because the weak pointer needs an owning
    // shared_ptr. Other fields are ignored, since only these two and the panel's visibility decide
    // whether to poll.
    panel->observer_ = panel->model_->addObserver([weak](HostModel::Field field) {
        if (field != HostModel::Field::screenRecordingAllowed && field != HostModel::Field::accessibilityAllowed) return;
        if (auto self = weak.lock()) self->updatePolling();
    });
    return panel;
}

HostPanel::HostPanel(Token, platform::Runtime& runtime, std::shared_ptr<HostModel> model,
                     std::shared_ptr<HostUpdates> updates, Environment environment)
    : runtime_(runtime), model_(std::move(model)), updates_(std::move(updates)), environment_(std::move(environment)) {}

HostPanel::~HostPanel() {
    poll_.cancel();
    // The model is shared and may outlive the panel, so the observer must not stay behind.
    model_->removeObserver(observer_);
}

std::string_view HostPanel::statusSymbol(const HostModel::Status& status) {
    switch (status.kind) {
    case HostModel::Status::Kind::connected: return "iphone.gen3.radiowaves.left.and.right";
    case HostModel::Status::Kind::failed: return "exclamationmark.triangle";
    case HostModel::Status::Kind::starting:
    case HostModel::Status::Kind::ready: return "iphone.gen3";
    }
    return "iphone.gen3";
}

bool HostPanel::permissionMissing() const { return !(model_->screenRecordingAllowed() && model_->accessibilityAllowed()); }

HostPanelState HostPanel::state() const {
    const auto& m = *model_;
    HostPanelState s;
    s.statusText = m.statusText();
    // Being ready is good only if a device could really be served. Accepting with screen recording
    // allowed but accessibility denied gives false, although the text still says it is waiting.
    switch (m.status().kind) {
    case HostModel::Status::Kind::connected: s.statusIsGood = true; break;
    case HostModel::Status::Kind::failed:
    case HostModel::Status::Kind::starting: s.statusIsGood = false; break;
    case HostModel::Status::Kind::ready:
        s.statusIsGood = m.accepting() && m.screenRecordingAllowed() && m.accessibilityAllowed();
        break;
    }
    s.displaysSupported = m.displaysSupported();
    s.screenRecordingAllowed = m.screenRecordingAllowed();
    s.accessibilityAllowed = m.accessibilityAllowed();
    s.accepting = m.accepting();
    s.session = m.session();
    s.devices = m.devices();
    s.lastPaired = m.lastPaired();
    // The pairing part is present whenever the pane is showing; if there is no code yet, its image
    // and digits keep their defaults.
    if (m.showingPairing()) {
        HostPanelState::Pairing pairing;
        if (const auto url = m.pairingURL()) pairing.qr = QRCode::image(*url);
        if (const auto& code = m.pairingCode()) pairing.code = lynt::PairingCode::formatted(*code);
        s.pairing = std::move(pairing);
    }
    // Without an updater the snapshot keeps its default here.
    if (updates_ && updates_->controller()) s.canCheckForUpdates = updates_->canCheck();
    return s;
}

HostPanelActions HostPanel::actions() {
    std::weak_ptr<HostPanel> weak = shared_from_this();
    // Each action runs only while the controller exists.
    const auto with = [weak](auto body) {
        // The closure takes copies of the pointer and the body, because it runs long after this
        // function has returned.
        return [weak, body] {
            if (auto self = weak.lock()) body(*self);
        };
    };
    HostPanelActions a;
    a.allowScreenRecording = [] { host::allowScreenRecording(); };
    a.allowAccessibility = [] { host::allowAccessibility(); };
    a.openSetup = with([](HostPanel& p) {
        if (p.environment_.openSetup) p.environment_.openSetup();
    });
    a.setAccepting = [weak](bool on) {
        if (auto self = weak.lock()) self->model_->setAccepting(on);
    };
    a.endSession = with([](HostPanel& p) {
        // Does nothing when no session is active.
        if (const auto& active = p.model_->server()->active()) active->end(std::string(endedReason));
    });
    a.openPairing = with([](HostPanel& p) { p.model_->openPairing(); });
    a.closePairing = with([](HostPanel& p) { p.model_->closePairing(); });
    a.copyLink = with([](HostPanel& p) { p.model_->copyPairingLink(); });
    a.resetPairing = with([](HostPanel& p) {
        // Set before the callback, so that an answer given while it is still running counts as
        // confirmed.
        p.confirmingReset_ = true;
        if (p.environment_.confirmReset) p.environment_.confirmReset();
    });
    a.checkForUpdates = with([](HostPanel& p) {
        // Activation comes before the check and happens even when there is no updater.
        if (p.environment_.activate) p.environment_.activate();
        if (p.updates_ && p.updates_->controller()) p.updates_->controller()->checkForUpdates();
    });
    a.sendReport = with([](HostPanel& p) { HostReport::send(*p.model_); });
    a.quit = with([](HostPanel& p) {
        if (p.environment_.quit) p.environment_.quit();
    });
    return a;
}

void HostPanel::appear() {
    // Set first, because refreshPermissions() may notify the observer, which reads this flag in
    // updatePolling(). The call at the end covers the case where no permission changed and no
    // notification came.
    shown_ = true;
    model_->refreshPermissions();
    model_->refreshDevices();
    updatePolling();
}

void HostPanel::disappear() {
    shown_ = false;
    updatePolling();
    // A pairing code does not outlive the panel's time on screen.
    if (model_->showingPairing()) model_->closePairing();
}

void HostPanel::resetConfirmed() {
    // An answer without a pending question is ignored, so a repeated confirmation cannot reset
    // twice.
    if (!confirmingReset_) return;
    confirmingReset_ = false;
    // The reset comes before the refresh, so the list is read afterwards, and the pane then opens
    // with a new code.
    model_->server()->resetPairing();
    model_->refreshDevices();
    model_->openPairing();
}

void HostPanel::resetDismissed() { confirmingReset_ = false; }

// Safe to call repeatedly: it starts, keeps or stops the poll to match the current state. The poll
// also ends itself: once a tick finds both permissions granted, the change reaches the observer,
// which comes back here and cancels it.
void HostPanel::updatePolling() {
    const bool wanted = shown_ && permissionMissing();
    if (!wanted) {
        poll_.cancel();
        return;
    }
    // A running timer is kept, since restarting it at each call would put off its next tick.
    if (poll_.isActive()) return;
    std::weak_ptr<HostPanel> weak = weak_from_this();
    poll_ = platform::RepeatingTimer(runtime_.mainQueue(), permissionPoll, [weak] {
        if (auto self = weak.lock()) self->model_->refreshPermissions();
    });
}

} // namespace host
