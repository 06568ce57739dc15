#include "Platform/Mutter/MutterDesktop.h"

#include "Platform/Linux/DBusConnection.h"
#include "Platform/Linux/GrantedPrivacyAccess.h"
#include "Platform/Mutter/GnomeSessionPower.h"
#include "Platform/Mutter/MutterCaptureService.h"
#include "Platform/Mutter/MutterDisplays.h"
#include "Platform/Mutter/MutterEvents.h"
#include "Platform/Mutter/MutterPasteboard.h"
#include "Platform/Mutter/MutterStreamRegistry.h"
#include "Platform/Mutter/MutterVirtualDisplays.h"
#include "Platform/Mutter/UnavailableWindowServices.h"
#include "Platform/Runtime/Runtime.h"

namespace platform {

bool MutterDesktop::available() {
    auto bus = DBusConnection::openSessionBus();
    return bus && bus->nameHasOwner(kScreenCast, std::chrono::seconds(2));
}

std::unique_ptr<MutterDesktop> MutterDesktop::open(Runtime& runtime, std::string& error) {
    auto bus = DBusConnection::openSessionBus(&error);
    if (!bus) return nullptr;
    if (!bus->nameHasOwner(kScreenCast)) {
        error = "mutter's screen-cast interface is not on the session bus";
        return nullptr;
    }
    std::unique_ptr<MutterDesktop> desktop(new MutterDesktop(runtime, std::move(bus)));
    if (!desktop->displays_->refresh()) {
        error = "mutter did not report its monitors";
        return nullptr;
    }
    return desktop;
}

MutterDesktop::MutterDesktop(Runtime& runtime, std::shared_ptr<DBusConnection> bus)
    : runtime_(runtime), bus_(std::move(bus)) {
    streams_ = std::make_unique<MutterStreamRegistry>();
    displays_ = std::make_unique<MutterDisplays>(bus_, runtime_.mainQueue());
    virtualDisplays_ = std::make_unique<MutterVirtualDisplays>(bus_, *displays_, *streams_, runtime_.mainQueue());
    capture_ = std::make_unique<MutterCaptureService>(runtime_, bus_, *displays_, *virtualDisplays_, *streams_);
    pasteboard_ = std::make_unique<MutterPasteboard>(*streams_);
    events_ = std::make_unique<MutterEvents>(*displays_, *streams_, *pasteboard_);
    windows_ = std::make_unique<UnavailableWindowServices>();
    privacy_ = std::make_unique<GrantedPrivacyAccess>();
    power_ = std::make_unique<GnomeSessionPower>(bus_);
    installScreenCaptureService(capture_.get());
}

MutterDesktop::~MutterDesktop() {
    if (&screenCaptureService() == capture_.get()) installScreenCaptureService(nullptr);
}

Desktop MutterDesktop::platform() {
    Desktop p;
    p.displays = displays_.get();
    p.virtualDisplays = virtualDisplays_.get();
    p.windowList = windows_.get();
    p.accessibility = windows_.get();
    p.workspace = windows_.get();
    p.overlays = windows_.get();
    p.events = events_.get();
    p.pasteboard = pasteboard_.get();
    p.privacy = privacy_.get();
    p.power = power_.get();
    p.mainQueue = runtime_.mainQueue();
    p.clock = &runtime_.clock();
    return p;
}

} // namespace platform
