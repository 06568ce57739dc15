#include "Platform/Mutter/MutterDisplayState.h"

#include <cmath>

namespace platform {

namespace {

bool flag(const DBusValue& properties, const char* key) {
    const auto* value = properties.find(key);
    return value != nullptr && value->asBoolean();
}

// Spec tuples (connector, vendor, product, serial) name monitors everywhere in this interface.
bool isSpec(const DBusValue& value) { return value.signatureText() == "(ssss)"; }

} // namespace

const MutterDisplayState::Mode* MutterDisplayState::Monitor::currentMode() const {
    for (const auto& mode : modes)
        if (mode.current) return &mode;
    return nullptr;
}

int MutterDisplayState::Monitor::pixelWidth() const {
    const auto* mode = currentMode();
    if (mode == nullptr) return 0;
    return (transform % 2 == 1) ? mode->height : mode->width;
}

int MutterDisplayState::Monitor::pixelHeight() const {
    const auto* mode = currentMode();
    if (mode == nullptr) return 0;
    return (transform % 2 == 1) ? mode->width : mode->height;
}

std::optional<MutterDisplayState> MutterDisplayState::parse(const DBusReply& reply) {
    if (!reply.ok || reply.arguments.size() < 3 || reply[1].type() != 'a' || reply[2].type() != 'a') return std::nullopt;
    MutterDisplayState state;
    state.serial = reply[0].asUint32();
    if (reply.arguments.size() > 3) {
        if (const auto* layout = reply[3].find("layout-mode")) state.layoutMode = layout->asUint32();
    }
    for (const auto& entry : reply[1].children()) {
        if (entry.size() < 3 || !isSpec(entry[0]) || entry[1].type() != 'a') continue;
        Monitor monitor;
        monitor.connector = entry[0][0].asString();
        monitor.vendor = entry[0][1].asString();
        monitor.product = entry[0][2].asString();
        monitor.serial = entry[0][3].asString();
        if (monitor.connector.empty()) continue;
        if (const auto* name = entry[2].find("display-name")) monitor.displayName = name->asString();
        for (const auto& modeEntry : entry[1].children()) {
            if (modeEntry.size() < 7) continue;
            Mode mode;
            mode.id = modeEntry[0].asString();
            mode.width = int(modeEntry[1].asInteger());
            mode.height = int(modeEntry[2].asInteger());
            mode.refreshRate = modeEntry[3].asDouble();
            for (const auto& scale : modeEntry[5].children()) mode.scales.push_back(scale.asDouble());
            mode.current = flag(modeEntry[6], "is-current");
            mode.preferred = flag(modeEntry[6], "is-preferred");
            if (mode.id.empty() || mode.width <= 0 || mode.height <= 0) continue;
            monitor.modes.push_back(std::move(mode));
        }
        state.monitors.push_back(std::move(monitor));
    }
    for (const auto& logical : reply[2].children()) {
        if (logical.size() < 6 || logical[5].type() != 'a') continue;
        for (const auto& spec : logical[5].children()) {
            if (!isSpec(spec)) continue;
            for (auto& monitor : state.monitors) {
                if (monitor.connector != spec[0].asString()) continue;
                monitor.active = true;
                monitor.x = int(logical[0].asInteger());
                monitor.y = int(logical[1].asInteger());
                const double scale = logical[2].asDouble();
                monitor.scale = std::isfinite(scale) && scale > 0 ? scale : 1;
                monitor.transform = logical[3].asUint32() % 8;
                monitor.primary = logical[4].asBoolean();
            }
        }
    }
    return state;
}

const MutterDisplayState::Monitor* MutterDisplayState::find(const std::string& connector) const {
    for (const auto& monitor : monitors)
        if (monitor.connector == connector) return &monitor;
    return nullptr;
}

const MutterDisplayState::Monitor* MutterDisplayState::primary() const {
    const Monitor* first = nullptr;
    for (const auto& monitor : monitors) {
        if (!monitor.active) continue;
        if (monitor.primary) return &monitor;
        if (first == nullptr) first = &monitor;
    }
    return first;
}

int MutterDisplayState::layoutWidth(const Monitor& monitor) const {
    return layoutMode == kLogicalLayout ? int(std::lround(monitor.pixelWidth() / monitor.scale)) : monitor.pixelWidth();
}

int MutterDisplayState::layoutHeight(const Monitor& monitor) const {
    return layoutMode == kLogicalLayout ? int(std::lround(monitor.pixelHeight() / monitor.scale)) : monitor.pixelHeight();
}

std::vector<DBusValue> MutterDisplayState::applyArguments(std::uint32_t method) const {
    std::vector<DBusValue> logicalMonitors;
    for (const auto& monitor : monitors) {
        const auto* mode = monitor.currentMode();
        if (!monitor.active || mode == nullptr) continue;
        std::vector<DBusValue> members;
        members.push_back(DBusValue::structure(
            {DBusValue::string(monitor.connector), DBusValue::string(mode->id), DBusValue::dictionary({})}));
        logicalMonitors.push_back(DBusValue::structure(
            {DBusValue::int32(monitor.x), DBusValue::int32(monitor.y), DBusValue::float64(monitor.scale),
             DBusValue::uint32(monitor.transform), DBusValue::boolean(monitor.primary),
             DBusValue::array("(ssa{sv})", std::move(members))}));
    }
    return {DBusValue::uint32(serial), DBusValue::uint32(method), DBusValue::array("(iiduba(ssa{sv}))", std::move(logicalMonitors)),
            DBusValue::dictionary({})};
}

} // namespace platform
