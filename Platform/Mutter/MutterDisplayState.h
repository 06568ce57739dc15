#pragma once

#include "Platform/Linux/DBusConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The monitors and their layout as mutter's DisplayConfig.GetCurrentState reports them, read
// defensively: entries of the wrong shape are skipped.
struct MutterDisplayState {
    struct Mode {
        std::string id;
        int width = 0;
        int height = 0;
        double refreshRate = 0;
        std::vector<double> scales;
        bool current = false;
        bool preferred = false;
        bool operator==(const Mode&) const = default;
    };
    struct Monitor {
        std::string connector;
        std::string vendor;
        std::string product;
        std::string serial;
        std::string displayName;
        std::vector<Mode> modes;
        // In a logical monitor, i.e. showing part of the desktop.
        bool active = false;
        int x = 0;
        int y = 0;
        double scale = 1;
        std::uint32_t transform = 0;
        bool primary = false;
        bool operator==(const Monitor&) const = default;

        const Mode* currentMode() const;
        // The current mode's size as laid out (rotated by the transform).
        int pixelWidth() const;
        int pixelHeight() const;
    };

    // 1: the layout is in logical pixels (sizes divided by the scale); 2: physical pixels.
    static constexpr std::uint32_t kLogicalLayout = 1;

    std::uint32_t serial = 0;
    std::uint32_t layoutMode = 2;
    std::vector<Monitor> monitors;

    static std::optional<MutterDisplayState> parse(const DBusReply& reply);
    // The same monitors and layout, whatever the serials.
    bool sameLayout(const MutterDisplayState& other) const {
        return layoutMode == other.layoutMode && monitors == other.monitors;
    }
    const Monitor* find(const std::string& connector) const;
    const Monitor* primary() const;
    // How wide and high the monitor is in the layout's units.
    int layoutWidth(const Monitor& monitor) const;
    int layoutHeight(const Monitor& monitor) const;

    // The arguments of ApplyMonitorsConfig for these monitors' positions, modes and scales, as
    // they stand (method 1: until the session ends; 2: also saved).
    std::vector<DBusValue> applyArguments(std::uint32_t method) const;
};

} // namespace platform
