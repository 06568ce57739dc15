#include "Host/System/NetworkInterfaces.h"

#include "LyntKit/Common/WakeOnLAN.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Foundation/Characters.h"
#include "Platform/Desktop/Desktop.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace host {

using namespace platform;
namespace WakeOnLAN = lynt::WakeOnLAN;

namespace {

constexpr std::size_t maxInterfaces = 4;

struct IPv4 {
    std::string address;
    std::optional<std::string> broadcast;
};

std::string dotted(const std::array<std::uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// The address in its canonical text, when it is a usable hardware address.
std::optional<std::string> accepted(const std::string& text) {
    // Parsing and formatting again gives each address a single spelling, which lets collect find
    // duplicates by comparing strings.
    auto bytes = WakeOnLAN::hardwareAddress(platform::lowercased(text));
    if (!bytes) return std::nullopt;
    return WakeOnLAN::format(*bytes);
}

bool isEthernetOrWifi(const PhysicalInterface& i) {
    return !i.name.empty() && (i.type == PhysicalInterface::Type::ethernet || i.type == PhysicalInterface::Type::wifi);
}

// Physical Ethernet and Wi-Fi ports; a Thunderbolt bridge is not one.
bool isWakeable(const PhysicalInterface& i) {
    return isEthernetOrWifi(i) && platform::lowercased(i.displayName).find("thunderbolt") == std::string::npos;
}

} // namespace

std::optional<std::vector<NetworkInterfaces::Entry>> NetworkInterfaces::collect() {
    auto addresses = desktop().network->addresses();
    if (!addresses || addresses->empty()) return std::nullopt;
    // The address walk considers every physical Ethernet or Wi-Fi interface; targets come only
    // from those that are not Thunderbolt bridges.
    std::set<std::string> physical;
    std::vector<PhysicalInterface> interfaces;
    for (auto& i : desktop().network->physicalInterfaces()) {
        if (isEthernetOrWifi(i)) physical.insert(i.name);
        if (isWakeable(i)) interfaces.push_back(i);
    }

    std::map<std::string, IPv4> ipv4;
    std::map<std::string, std::string> current;
    for (auto& entry : *addresses) {
        if (!physical.count(entry.name)) continue;
        if (entry.family == InterfaceAddress::Family::ipv4 && entry.ipv4) {
            if (!entry.isUp || entry.isLoopback) continue;
            IPv4 value{dotted(*entry.ipv4), std::nullopt};
            if (entry.hasBroadcastFlag && entry.broadcast) value.broadcast = dotted(*entry.broadcast);
            ipv4[entry.name] = value;
        } else if (entry.family == InterfaceAddress::Family::link && entry.linkAddress.size() == 6) {
            if (auto text = accepted(WakeOnLAN::format(entry.linkAddress))) current[entry.name] = *text;
        }
    }

    std::map<std::string, std::string> permanent;
    for (auto& [name, bytes] : desktop().network->permanentAddresses()) permanent[name] = WakeOnLAN::format(bytes);

    std::stable_sort(interfaces.begin(), interfaces.end(), [&](auto& a, auto& b) {
        bool aHas = ipv4.count(a.name), bHas = ipv4.count(b.name);
        if (aHas != bHas) return aHas;
        return a.name < b.name;
    });
    if (interfaces.size() > maxInterfaces) interfaces.resize(maxInterfaces);

    std::vector<Entry> entries;
    for (auto& i : interfaces) {
        std::vector<std::pair<std::optional<std::string>, const char*>> candidates;
        auto lookup = [](auto& map, const std::string& key) -> std::optional<std::string> {
            auto it = map.find(key);
            return it == map.end() ? std::nullopt : std::optional(it->second);
        };
        candidates.push_back({lookup(current, i.name), "current"});
        candidates.push_back({lookup(permanent, i.name), "permanent"});
        candidates.push_back({i.hardwareAddress, "permanent"});
        std::vector<std::string> taken;
        for (auto& [candidate, kind] : candidates) {
            if (!candidate) continue;
            auto address = accepted(*candidate);
            if (!address || std::find(taken.begin(), taken.end(), *address) != taken.end()) continue;
            lynt::WakeTarget target{*address, std::nullopt, std::nullopt};
            if (auto it = ipv4.find(i.name); it != ipv4.end()) {
                target.address = it->second.address;
                target.broadcast = it->second.broadcast;
            }
            std::string note = taken.empty() ? "" : " [" + std::string(kind) + ", differs from the current one]";
            taken.push_back(*address);
            entries.push_back({i.name, target, note});
        }
    }
    return entries;
}

std::string NetworkInterfaces::describe(const std::vector<Entry>& entries) {
    // An empty list still gives the log line a readable value.
    if (entries.empty()) return "none";
    std::string text;
    for (auto& e : entries) {
        if (!text.empty()) text += "; ";
        text += e.name + " " + e.target.hardwareAddress + " " + e.target.address.value_or("no IPv4");
        if (e.target.broadcast) text += " (broadcast " + *e.target.broadcast + ")";
        text += e.note;
    }
    return text;
}

std::vector<lynt::WakeTarget> NetworkInterfaces::wakeTargets() {
    auto entries = collect();
    // An unreadable address list ends here without a log line, whereas a readable one without
    // usable interfaces is logged as "none".
    if (!entries) return {};
    lynt::LyntLog::info("host: wake targets: " + describe(*entries));
    std::vector<lynt::WakeTarget> targets;
    for (auto& e : *entries) targets.push_back(e.target);
    return targets;
}

} // namespace host
