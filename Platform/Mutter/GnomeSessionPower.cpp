#include "Platform/Mutter/GnomeSessionPower.h"

#include "Platform/Linux/DBusConnection.h"

#include <string>

namespace platform {

namespace {

constexpr const char* kSessionManager = "org.gnome.SessionManager";
constexpr const char* kSessionManagerPath = "/org/gnome/SessionManager";
constexpr const char* kApplication = "app.ovalis.OvalisHost";
constexpr std::uint32_t kInhibitIdle = 8;

} // namespace

GnomeSessionPower::GnomeSessionPower(std::shared_ptr<DBusConnection> bus) : bus_(std::move(bus)) {}

GnomeSessionPower::~GnomeSessionPower() {
    std::lock_guard lock(lock_);
    for (const auto& [id, cookie] : cookies_)
        bus_->callAsync(kSessionManager, kSessionManagerPath, kSessionManager, "Uninhibit", {DBusValue::uint32(cookie)}, nullptr);
}

IOReturn GnomeSessionPower::createAssertion(std::string_view type, std::uint32_t level, std::string_view name,
                                            IOPMAssertionID& id) {
    if (type != assertionType::preventUserIdleDisplaySleep || level != kIOPMAssertionLevelOn) return kIOReturnError;
    auto reply = bus_->call(kSessionManager, kSessionManagerPath, kSessionManager, "Inhibit",
                            {DBusValue::string(kApplication), DBusValue::uint32(0), DBusValue::string(std::string(name)),
                             DBusValue::uint32(kInhibitIdle)});
    if (!reply.ok) return kIOReturnError;
    std::lock_guard lock(lock_);
    id = next_++;
    cookies_[id] = reply[0].asUint32();
    return kIOReturnSuccess;
}

IOReturn GnomeSessionPower::releaseAssertion(IOPMAssertionID id) {
    std::uint32_t cookie;
    {
        std::lock_guard lock(lock_);
        auto found = cookies_.find(id);
        if (found == cookies_.end()) return kIOReturnError;
        cookie = found->second;
        cookies_.erase(found);
    }
    bus_->callAsync(kSessionManager, kSessionManagerPath, kSessionManager, "Uninhibit", {DBusValue::uint32(cookie)}, nullptr);
    return kIOReturnSuccess;
}

IOReturn GnomeSessionPower::declareUserActivity(std::string_view, IOPMUserActiveType, IOPMAssertionID& id) {
    std::lock_guard lock(lock_);
    id = next_++;
    return kIOReturnSuccess;
}

} // namespace platform
