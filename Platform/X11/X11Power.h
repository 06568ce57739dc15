#pragma once

#include "Platform/Desktop/Power.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class DBusConnection;
class XConnection;

// Keeping the display awake on an X desktop. An assertion asks the session's idle inhibitor, the
// first that answers of org.freedesktop.ScreenSaver, org.gnome.SessionManager (idle flag) and
// org.freedesktop.PowerManagement, and keeps the session-bus connection its cookie belongs to;
// it also suspends the X server's own screen saver (and DPMS, where there is one). Declared
// activity resets the X screen saver and tells the session's screen saver.
class X11Power : public PowerManagement {
public:
    static std::unique_ptr<X11Power> open(const std::string& display, std::string& error);
    ~X11Power() override;

    IOReturn createAssertion(std::string_view type, std::uint32_t level, std::string_view name, IOPMAssertionID& id) override;
    IOReturn releaseAssertion(IOPMAssertionID id) override;
    IOReturn declareUserActivity(std::string_view name, IOPMUserActiveType type, IOPMAssertionID& id) override;

    // Which inhibitor holds an assertion ("org.freedesktop.ScreenSaver" ...); empty for the X
    // screen saver alone.
    std::string inhibitor(IOPMAssertionID id);

private:
    struct Inhibition {
        std::string service;
        std::uint32_t cookie = 0;
    };
    explicit X11Power(std::shared_ptr<XConnection> connection) : connection_(std::move(connection)) {}
    Inhibition inhibit(const std::string& reason);
    void uninhibit(const Inhibition& inhibition);
    void suspendScreenSaver(bool suspend);
    DBusConnection* bus();

    std::shared_ptr<XConnection> connection_;
    std::mutex lock_;
    std::shared_ptr<DBusConnection> bus_;
    bool busTried_ = false;
    std::map<IOPMAssertionID, Inhibition> assertions_;
    IOPMAssertionID next_ = 1;
    bool dpmsDisabled_ = false;
};

} // namespace platform
