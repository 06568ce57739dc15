#pragma once

#include <string>

namespace host {

// What the Move Here curtains say: who uses the computer, from which kind of device, over which route.
struct CurtainText {
    std::string deviceName = "iPhone";
    // As the device reports it: "iphone" or "ipad".
    std::string deviceKind = "iphone";
    // Shown after "Encrypted · ": "Network" or "USB".
    std::string route = "Wi\u2011Fi";

    std::string title() const { return "This computer is being used from " + deviceName; }
    std::string body() const {
        return "Its windows are on the " + std::string(deviceKind == "ipad" ? "iPad" : "iPhone") +
               ", so this screen stays dark until the session ends.";
    }
    std::string badge() const { return "Encrypted \u00B7 " + route; }
    static constexpr const char* footer = "Press any key to end the session. The computer locks.";

    friend bool operator==(const CurtainText&, const CurtainText&) = default;
};

} // namespace host
