#pragma once

#include "LyntKit/Wire/HostRecords.h"

#include <optional>
#include <string>
#include <vector>

namespace host {

// The computer's Wake-on-LAN targets: up to 3 hardware addresses from each of at most 4 physical
// Ethernet or Wi-Fi interfaces, those with IPv4 first.
class NetworkInterfaces {
public:
    NetworkInterfaces() = delete;

    // A target with the interface it came from and its note for the log line.
    struct Entry {
        std::string name;
        lynt::WakeTarget target;
        std::string note;
    };

    static std::vector<lynt::WakeTarget> wakeTargets();
    // Nothing when the interface address list cannot be read or is empty.
    static std::optional<std::vector<Entry>> collect();
    // The text after "host: wake targets: ".
    static std::string describe(const std::vector<Entry>& entries);
};

} // namespace host
