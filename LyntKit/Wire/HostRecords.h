#pragma once

#include "Platform/Foundation/JsonFwd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lynt {

// Where a Wake-on-LAN packet for this computer may go.
struct WakeTarget {
    std::string hardwareAddress{}; // in WakeOnLAN text form
    std::optional<std::string> broadcast{}; // IPv4 broadcast address of the interface
    std::optional<std::string> address{};   // IPv4 address of the interface

    platform::json::ObjectWriter toJson() const;
    static WakeTarget fromJson(const platform::json::Object& object);

    bool operator==(const WakeTarget&) const = default;
};

// The host's identity and Wake-on-LAN targets.
struct HostInfo {
    std::string hostID{};
    std::string hostName{};
    std::vector<WakeTarget> wakeTargets{};
    std::optional<bool> wakeForNetwork{};

    platform::json::ObjectWriter toJson() const;
    static HostInfo fromJson(const platform::json::Object& object);

    bool operator==(const HostInfo&) const = default;
};

// One of the computer's displays, identified by `id`.
struct MacDisplay {
    std::uint32_t id = 0;
    std::string name{};
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    bool isMain = false;

    platform::json::ObjectWriter toJson() const;
    static MacDisplay fromJson(const platform::json::Object& object);

    bool operator==(const MacDisplay&) const = default;
};

// A running application, identified by `pid`.
struct RunningApp {
    std::int32_t pid = 0;
    std::string bundleID{};
    std::string name{};
    bool isActive = false;
    bool isHidden = false;

    platform::json::ObjectWriter toJson() const;
    static RunningApp fromJson(const platform::json::Object& object);

    bool operator==(const RunningApp&) const = default;
};

// A message for the device's user.
struct Notice {
    enum class Kind { info, warning, error };

    Kind kind = Kind::info;
    std::string title{};
    std::string message{};

    platform::json::ObjectWriter toJson() const;
    static Notice fromJson(const platform::json::Object& object);

    bool operator==(const Notice&) const = default;
};

// "info", "warning" or "error".
std::string_view text(Notice::Kind kind);
std::optional<Notice::Kind> noticeKindNamed(std::string_view text);

} // namespace lynt

namespace lynt::detail {
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
template <class... T>
std::size_t hashAll(const T&... values) {
    std::size_t seed = 0;
    (hashCombine(seed, std::hash<T>{}(values)), ...);
    return seed;
}
} // namespace lynt::detail

template <>
struct std::hash<lynt::WakeTarget> {
    std::size_t operator()(const lynt::WakeTarget& v) const noexcept {
        return lynt::detail::hashAll(v.hardwareAddress, v.broadcast, v.address);
    }
};

template <>
struct std::hash<lynt::MacDisplay> {
    std::size_t operator()(const lynt::MacDisplay& v) const noexcept {
        return lynt::detail::hashAll(v.id, v.name, v.pixelWidth, v.pixelHeight, v.isMain);
    }
};

template <>
struct std::hash<lynt::RunningApp> {
    std::size_t operator()(const lynt::RunningApp& v) const noexcept {
        return lynt::detail::hashAll(v.pid, v.bundleID, v.name, v.isActive, v.isHidden);
    }
};
