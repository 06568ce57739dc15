#include "Host/App/HostModel.h"

#include "Host/App/HostReport.h"
#include "Host/Display/LYVirtualDisplay.h"
#include "Host/Net/HostSession.h"
#include "Host/System/ComputerName.h"
#include "Host/System/HostIdentity.h"
#include "Host/System/PairingWindow.h"
#include "Host/System/Permissions.h"
#include "Host/System/TrustedDevices.h"
#include "LyntKit/Channel/PairingLink.h"
#include "Platform/Foundation/RelativeDateFormat.h"
#include "Platform/Desktop/Desktop.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace host {

namespace {

// The published marker of concealed content: clipboard watchers skip what carries it.
constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";

} // namespace

// Null is what getenv gives for an unset variable, and it counts as no preview.
bool HostModel::isPreviewValue(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

bool HostModel::isPreview() {
    static const bool preview = isPreviewValue(std::getenv("XCODE_RUNNING_FOR_PREVIEWS"));
    return preview;
}

std::string HostModel::networkHostName() {
    // The buffer is zeroed and gethostname is told of one byte less than it holds, so a name cut
    // at the limit still ends in a zero.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    std::string host(name);
    // A bare host name is reached on the local network through multicast DNS.
    if (host.find('.') == std::string::npos) host += ".local";
    return host;
}

std::shared_ptr<HostModel> HostModel::make(platform::Runtime& runtime) { return make(runtime, Options{}); }

std::shared_ptr<HostModel> HostModel::make(platform::Runtime& runtime, const Options& options) {
    auto model = std::make_shared<HostModel>(Token{}, runtime);
    model->start(options);
    return model;
}

HostModel::HostModel(Token, platform::Runtime& runtime)
    : runtime_(runtime),
      screenRecordingAllowed_(Permissions::screenRecordingAllowed()),
      accessibilityAllowed_(Permissions::accessibilityAllowed()),
      displaysSupported_(LYVirtualDisplay::isSupported()),
      localAddress_(networkHostName()) {}

HostModel::~HostModel() { expiryTimer_.cancel(); }

void HostModel::start(const Options& options) {
    // An explicit option wins over the environment, in either direction.
    const bool preview = options.preview.value_or(isPreview());
    if (!preview) {
        if (options.startLogFile) options.startLogFile();
        else HostReport::startLogFile();
    }
    // The identity must exist before the server, which is made with it.
    identity_ = options.identity ? options.identity : std::make_shared<HostIdentity>();
    server_ = options.server ? HostServer::make(runtime_, identity_, *options.server) : HostServer::make(runtime_, identity_);

    // The model owns the server and the server keeps this callback, so a strong capture would form
    // a cycle and neither would be freed. The callbacks are in place before server_->start(), so
    // early events are not lost.
    std::weak_ptr<HostModel> weak = shared_from_this();
    server_->onEvent = [weak](const HostServer::Event& event) {
        if (auto self = weak.lock()) self->apply(event);
    };
    server_->context().pairing->setOnChange([weak] {
        auto self = weak.lock();
        if (!self) return;
        // While the pane is hidden a pairing change is published as no code, whatever the pairing
        // window holds.
        auto code = self->showingPairing_ ? self->server_->context().pairing->currentCode() : std::nullopt;
        self->set(self->pairingCode_, std::move(code), Field::pairingCode);
    });

    if (!preview) {
        server_->start();
        refreshDevices();
    }
}

// ---- Observation ----

HostModel::ObserverID HostModel::addObserver(Observer observer) { return observers_.add(std::move(observer)); }

void HostModel::removeObserver(ObserverID id) { observers_.remove(id); }

void HostModel::notify(Field field) { observers_.notify(field); }

// ---- Status ----

void HostModel::apply(const HostServer::Event& event) {
    if (auto failed = std::get_if<HostServer::Failed>(&event)) {
        set(status_, Status::failed(failed->text), Field::status);
    } else if (auto connected = std::get_if<HostServer::Connected>(&event)) {
        set(status_, Status::connected(connected->deviceName), Field::status);
    } else if (auto paired = std::get_if<HostServer::Paired>(&event)) {
        // A completed pairing closes the pane and drops its code. The status is left alone, since
        // pairing by itself does not mean a device is connected.
        closePairing();
        set(lastPaired_, std::optional<std::string>(paired->deviceName), Field::lastPaired);
    } else {
        set(status_, Status::ready(), Field::status); // listening, disconnected
    }
    // Runs after every kind of event, so the session and the device rows follow the server's
    // current state.
    refreshDevices();
}

std::string HostModel::statusText() const {
    switch (status_.kind) {
    case Status::Kind::connected: return "In use on " + status_.text;
    case Status::Kind::failed: return "Can\u2019t listen: " + status_.text;
    case Status::Kind::starting: return "Starting\u2026";
    // The ready text also depends on accepting_, so it can change while the status itself stays
    // the same.
    case Status::Kind::ready: return accepting_ ? "Waiting for your iPhone or iPad" : "Not accepting connections";
    }
    return {};
}

// ---- Devices ----

void HostModel::refreshDevices() {
    // Rebuilds the session and the whole device list from the server rather than patching them.
    // The list goes through set(), so an identical result causes no devices notification.
    const auto& active = server_->active();
    session_ = active ? std::optional<PanelSession>(PanelSession{active->deviceName, std::string(active->route.name())})
                      : std::nullopt;
    notify(Field::session);

    auto records = server_->context().trusted->all();
    // A stable sort leaves devices with equal pairing times in the order the store gave them.
    std::stable_sort(records.begin(), records.end(),
                     [](const TrustedDevice& a, const TrustedDevice& b) { return a.pairedAt > b.pairedAt; });
    // One clock reading serves all rows, so their ages are measured from the same instant.
    const auto now = std::chrono::system_clock::now();
    std::vector<PanelDevice> list;
    list.reserve(records.size());
    for (const auto& record : records) {
        // At most the active session's device matches; without a session every row shows its
        // pairing date.
        const bool connected = active && active->deviceID == record.deviceID;
        list.push_back(PanelDevice{
            record.deviceID,
            record.name,
            record.kind == "ipad",
            connected ? std::string("Connected") : "Paired " + platform::dateFormat::relativeDate(record.pairedAt, now),
            connected,
        });
    }
    set(devices_, std::move(list), Field::devices);
}

// ---- Pairing ----

std::optional<std::string> HostModel::pairingURL() const {
    if (!pairingCode_) return std::nullopt;
    return lynt::PairingLink{identity_->hostID(), computerName(), *pairingCode_, pairingPort, localAddress_}.url();
}

// The pane is marked as showing before a code is requested, because the pairing callback publishes
// codes only while that flag is set. Clearing the last paired name keeps an earlier success from
// showing beside the new code.
void HostModel::openPairing() {
    set(lastPaired_, std::optional<std::string>(), Field::lastPaired);
    set(showingPairing_, true, Field::showingPairing);
    set(pairingCode_, std::optional<std::string>(server_->context().pairing->open()), Field::pairingCode);
    // A second call while the pane is open replaces the running timer along with the code.
    expiryTimer_.cancel();
    std::weak_ptr<HostModel> weak = shared_from_this();
    expiryTimer_ = platform::RepeatingTimer(runtime_.mainQueue(), expiryCheck, [weak] {
        auto self = weak.lock();
        if (!self || !self->showingPairing_) return;
        const auto& pairing = self->server_->context().pairing;
        // The pane stays open past a code's expiry: the next tick, about a second later at most,
        // opens a fresh code, and the link follows because pairingURL() is built from it.
        if (pairing->isExpired()) self->set(self->pairingCode_, std::optional<std::string>(pairing->open()), Field::pairingCode);
    });
}

// The flag falls before the pairing window closes, so a change reported during close() is
// published as no code. Calling this with the pane already closed changes no field and notifies
// nobody.
void HostModel::closePairing() {
    set(showingPairing_, false, Field::showingPairing);
    expiryTimer_.cancel();
    server_->context().pairing->close();
    set(pairingCode_, std::optional<std::string>(), Field::pairingCode);
}

void HostModel::copyPairingLink() {
    const auto url = pairingURL();
    if (!url) return;
    auto* pasteboard = platform::desktop().pasteboard;
    if (!pasteboard) return;
    pasteboard->clearContents();
    pasteboard->setString(*url, platform::pasteboardType::string);
    pasteboard->setString("", concealedType);
}

// ---- Permissions and accepting ----

void HostModel::refreshPermissions() {
    set(screenRecordingAllowed_, Permissions::screenRecordingAllowed(), Field::screenRecordingAllowed);
    set(accessibilityAllowed_, Permissions::accessibilityAllowed(), Field::accessibilityAllowed);
    // Runs even when neither permission changed.
    server_->updateAdvertisement();
}

void HostModel::setAccepting(bool on) {
    set(accepting_, on, Field::accepting);
    // The server gets the new value before the session ends and before the advertisement is
    // updated, so both steps run under it. Switching on ends no session.
    server_->accepting = on;
    if (!on) {
        if (const auto& active = server_->active()) active->end(std::string(stoppedAcceptingReason));
    }
    server_->updateAdvertisement();
}

} // namespace host
