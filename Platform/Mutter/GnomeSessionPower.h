#pragma once

#include "Platform/Desktop/Power.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform {

class DBusConnection;

// Keeping a GNOME Wayland display awake: an assertion is an idle inhibition of GNOME's session
// manager (org.gnome.SessionManager.Inhibit, the idle flag), whose cookie belongs to this bus
// connection. Input injected through mutter already counts as activity, so declaring activity
// has nothing more to do. Without a session manager no assertion can be made.
class GnomeSessionPower final : public PowerManagement {
public:
    explicit GnomeSessionPower(std::shared_ptr<DBusConnection> bus);
    ~GnomeSessionPower() override;

    IOReturn createAssertion(std::string_view type, std::uint32_t level, std::string_view name, IOPMAssertionID& id) override;
    IOReturn releaseAssertion(IOPMAssertionID id) override;
    IOReturn declareUserActivity(std::string_view name, IOPMUserActiveType type, IOPMAssertionID& id) override;

private:
    std::shared_ptr<DBusConnection> bus_;
    std::mutex lock_;
    std::map<IOPMAssertionID, std::uint32_t> cookies_;
    IOPMAssertionID next_ = 1;
};

} // namespace platform
