#include "Host/Input/LYPostGesture.h"

#include "Platform/Desktop/Desktop.h"

#include <cmath>

namespace host {

using namespace platform;

std::uint32_t gestureType(lynt::GestureKind kind) {
    return kind == lynt::GestureKind::magnify ? gestureTypeMagnify : gestureTypeRotate;
}

std::uint32_t gesturePhase(lynt::GesturePhase phase) {
    switch (phase) {
    case lynt::GesturePhase::began: return 1;
    case lynt::GesturePhase::changed: return 2;
    case lynt::GesturePhase::ended: return 4;
    case lynt::GesturePhase::cancelled: return 8;
    }
    // Reached only when the phase holds a value outside the four enumerators, which a cast can
    // produce.
    return 0;
}

void LYPostGesture(std::uint32_t type, std::uint32_t phase, std::uint64_t userData, double value, double x, double y) {
    if (!std::isfinite(value) || !std::isfinite(x) || !std::isfinite(y)) return;
    auto event = desktop().events->createEvent(std::nullopt);
    if (!event) return;
    event->setIntegerValueField(cgfield::eventType, std::int64_t(CGEventType::gesture));
    event->setIntegerValueField(cgfield::gestureType, type);
    event->setIntegerValueField(cgfield::gesturePhase, phase);
    event->setDoubleValueField(type == gestureTypeMagnify ? cgfield::gestureMagnification : cgfield::gestureRotation,
                               value);
    event->location = {x, y};
    event->setIntegerValueField(cgfield::eventSourceUserData, std::int64_t(userData));
    desktop().events->post(CGEventTapLocation::hidEventTap, *event);
}

} // namespace host
