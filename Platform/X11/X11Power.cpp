#include "Platform/X11/X11Power.h"

#include "Platform/Linux/DBusConnection.h"
#include "Platform/X11/XConnection.h"

#include <xcb/dpms.h>
#include <xcb/screensaver.h>

namespace platform {
namespace {

constexpr std::chrono::milliseconds busDeadline{1500};
constexpr const char* applicationName = "Ovalis Host";

struct Inhibitor {
    const char* service;
    const char* path;
    const char* interface;
    const char* release;
};

constexpr Inhibitor inhibitors[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "UnInhibit"},
    {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager", "Uninhibit"},
    {"org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit",
     "UnInhibit"},
};

} // namespace

std::unique_ptr<X11Power> X11Power::open(const std::string& display, std::string& error) {
    auto connection = XConnection::open(display, &error);
    if (!connection) return nullptr;
    return std::unique_ptr<X11Power>(new X11Power(std::move(connection)));
}

X11Power::~X11Power() {
    std::lock_guard lock(lock_);
    for (const auto& [id, inhibition] : assertions_) uninhibit(inhibition);
    if (!assertions_.empty()) suspendScreenSaver(false);
}

DBusConnection* X11Power::bus() {
    if (!busTried_) {
        busTried_ = true;
        bus_ = DBusConnection::openSessionBus();
    }
    return bus_ && bus_->connected() ? bus_.get() : nullptr;
}

X11Power::Inhibition X11Power::inhibit(const std::string& reason) {
    auto* session = bus();
    if (session == nullptr) return {};
    for (const auto& inhibitor : inhibitors) {
        if (!session->nameHasOwner(inhibitor.service, busDeadline)) continue;
        std::vector<DBusValue> arguments{DBusValue::string(applicationName)};
        if (std::string_view(inhibitor.service) == "org.gnome.SessionManager")
            arguments.insert(arguments.end(), {DBusValue::uint32(0), DBusValue::string(reason), DBusValue::uint32(8)});
        else
            arguments.push_back(DBusValue::string(reason));
        const auto reply = session->call(inhibitor.service, inhibitor.path, inhibitor.interface, "Inhibit", arguments, busDeadline);
        if (reply.ok) return {inhibitor.service, reply[0].asUint32()};
    }
    return {};
}

void X11Power::uninhibit(const Inhibition& inhibition) {
    if (inhibition.service.empty() || !bus_) return;
    for (const auto& inhibitor : inhibitors)
        if (inhibition.service == inhibitor.service)
            bus_->call(inhibitor.service, inhibitor.path, inhibitor.interface, inhibitor.release,
                       {DBusValue::uint32(inhibition.cookie)}, busDeadline);
}

void X11Power::suspendScreenSaver(bool suspend) {
    auto* c = connection_->get();
    if (connection_->hasExtension(&xcb_screensaver_id)) xcb_screensaver_suspend(c, suspend ? 1 : 0);
    if (connection_->hasExtension(&xcb_dpms_id)) {
        if (suspend) {
            auto info = connection_->reply<xcb_dpms_info_reply_t>(xcb_dpms_info(c));
            dpmsDisabled_ = info && info->state != 0;
            if (dpmsDisabled_) xcb_dpms_disable(c);
        } else if (dpmsDisabled_) {
            xcb_dpms_enable(c);
            dpmsDisabled_ = false;
        }
    }
    connection_->flush();
}

IOReturn X11Power::createAssertion(std::string_view type, std::uint32_t level, std::string_view name, IOPMAssertionID& id) {
    if (type != assertionType::preventUserIdleDisplaySleep || level != kIOPMAssertionLevelOn) return kIOReturnError;
    std::lock_guard lock(lock_);
    if (connection_->broken()) return kIOReturnError;
    auto inhibition = inhibit(std::string(name));
    if (assertions_.empty()) suspendScreenSaver(true);
    id = next_++;
    assertions_[id] = std::move(inhibition);
    return kIOReturnSuccess;
}

IOReturn X11Power::releaseAssertion(IOPMAssertionID id) {
    std::lock_guard lock(lock_);
    const auto found = assertions_.find(id);
    if (found == assertions_.end()) return kIOReturnError;
    uninhibit(found->second);
    assertions_.erase(found);
    if (assertions_.empty()) suspendScreenSaver(false);
    return kIOReturnSuccess;
}

IOReturn X11Power::declareUserActivity(std::string_view, IOPMUserActiveType, IOPMAssertionID& id) {
    std::lock_guard lock(lock_);
    if (connection_->broken()) return kIOReturnError;
    xcb_force_screen_saver(connection_->get(), XCB_SCREEN_SAVER_RESET);
    connection_->flush();
    if (auto* session = bus(); session != nullptr && session->nameHasOwner("org.freedesktop.ScreenSaver", busDeadline))
        session->callAsync("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                           "SimulateUserActivity", {}, [](DBusReply) {}, busDeadline);
    id = next_++;
    return kIOReturnSuccess;
}

std::string X11Power::inhibitor(IOPMAssertionID id) {
    std::lock_guard lock(lock_);
    const auto found = assertions_.find(id);
    return found == assertions_.end() ? std::string() : found->second.service;
}

} // namespace platform
