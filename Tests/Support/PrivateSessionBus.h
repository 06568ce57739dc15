#pragma once

#include "Platform/Linux/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

// A dbus-daemon of the test's own, listening on a socket in the given folder and stopped by its pid
// when the object goes. `address()` is what DBUS_SESSION_BUS_ADDRESS should say.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::filesystem::path& folder);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool ready() const { return why_.empty(); }
    const std::string& whyNot() const { return why_; }
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<platform::ChildProcess> daemon_;
    std::string address_;
    std::string why_;
};

} // namespace testsupport
