#pragma once

#include <string>

namespace host {

// One row of the panel's paired-devices list; rows are told apart by `id`.
struct PanelDevice {
    std::string id;     // the device identifier
    std::string name;
    bool isPad = false; // the device's kind is exactly "ipad"
    std::string detail; // "Connected", or "Paired " and a relative date
    bool connected = false;
    friend bool operator==(const PanelDevice&, const PanelDevice&) = default;
};

// The active session as the panel shows it: the device's name and "Network" or "USB".
struct PanelSession {
    std::string name;
    std::string route;
};

} // namespace host
