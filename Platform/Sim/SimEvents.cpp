#include "Platform/Sim/SimEvents.h"

#include <algorithm>

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

std::optional<CGEventSource> SimEvents::createEventSource(CGEventSourceStateID state) {
    Lock lock(world_.mutex);
    if (world_.eventSourceFails) return std::nullopt;
    return CGEventSource{state};
}

// Common start of the create methods, and the one place where injected creation failures are used
// up. The source is optional: without it the event simply has no source state field.
std::optional<CGEvent> SimEvents::make(const std::optional<CGEventSource>& source, CGEventType type) {
    if (SimWorld::consume(world_.failEventCreations)) return std::nullopt;
    CGEvent event;
    event.type = type;
    // The pointer's place at creation, not at posting. Mouse events overwrite it; scroll and plain
    // events keep it.
    event.location = world_.pointer;
    if (source) event.setIntegerValueField(cgfield::eventSourceStateID, std::int64_t(source->stateID));
    return event;
}

std::optional<CGEvent> SimEvents::createMouseEvent(const std::optional<CGEventSource>& source, CGEventType type,
                                                   Point location, CGMouseButton button) {
    Lock lock(world_.mutex);
    auto event = make(source, type);
    if (!event) return event;
    event->location = location;
    event->setIntegerValueField(cgfield::mouseEventButtonNumber, std::int64_t(button));
    return event;
}

std::optional<CGEvent> SimEvents::createKeyboardEvent(const std::optional<CGEventSource>& source,
                                                      std::uint16_t keycode, bool keyDown) {
    Lock lock(world_.mutex);
    auto event = make(source, keyDown ? CGEventType::keyDown : CGEventType::keyUp);
    if (event) event->setIntegerValueField(cgfield::keyboardEventKeycode, keycode);
    return event;
}

std::optional<CGEvent> SimEvents::createScrollWheelEvent(const std::optional<CGEventSource>& source,
                                                         CGScrollEventUnit units, std::uint32_t wheelCount,
                                                         std::int32_t wheel1, std::int32_t wheel2,
                                                         std::int32_t wheel3) {
    Lock lock(world_.mutex);
    // Refused before make(), so a bad wheel count doesn't use up an injected failure.
    if (wheelCount < 1 || wheelCount > 3) return std::nullopt;
    auto event = make(source, CGEventType::scrollWheel);
    if (!event) return event;
    event->setIntegerValueField(cgfield::scrollWheelEventDeltaAxis1, wheel1);
    if (wheelCount > 1) event->setIntegerValueField(cgfield::scrollWheelEventDeltaAxis2, wheel2);
    if (wheelCount > 2) event->setIntegerValueField(cgfield::scrollWheelEventDeltaAxis3, wheel3);
    event->setIntegerValueField(cgfield::scrollWheelEventIsContinuous, units == CGScrollEventUnit::pixel ? 1 : 0);
    return event;
}

// Gives a blank event whose real type can be set later through the eventType field, which
// dispatch() reads.
std::optional<CGEvent> SimEvents::createEvent(const std::optional<CGEventSource>& source) {
    Lock lock(world_.mutex);
    return make(source, CGEventType::null);
}

void SimEvents::dispatch(SimWorld& world, const CGEvent& event) {
    CGEvent delivered = event;
    delivered.type = event.effectiveType();
    switch (delivered.type) {
    case CGEventType::leftMouseDown: world.pressedButtons |= 1u; break;
    case CGEventType::leftMouseUp: world.pressedButtons &= ~1u; break;
    case CGEventType::rightMouseDown: world.pressedButtons |= 2u; break;
    case CGEventType::rightMouseUp: world.pressedButtons &= ~2u; break;
    case CGEventType::otherMouseDown: world.pressedButtons |= 4u; break;
    case CGEventType::otherMouseUp: world.pressedButtons &= ~4u; break;
    default: break;
    }
    switch (delivered.type) {
    case CGEventType::keyDown:
    case CGEventType::keyUp:
    case CGEventType::flagsChanged:
    case CGEventType::null: break;
    default: world.pointer = delivered.location;
    }
    world.deliverEvent(delivered);
}

void SimEvents::post(CGEventTapLocation tap, const CGEvent& event) {
    Lock lock(world_.mutex);
    CGEvent stamped = event;
    // The window server fills in who posted the event.
    stamped.setIntegerValueField(cgfield::eventSourceUnixProcessID, world_.ownPid);
    // Recorded before delivery, so an event posted in response comes later in the record. The tap
    // location is only noted here and doesn't affect dispatch().
    SimWorld::record(world_.posted, SimWorld::PostedEvent{tap, stamped, world_.now()});
    dispatch(world_, stamped);
}

double SimEvents::doubleClickInterval() {
    Lock lock(world_.mutex);
    return world_.doubleClickInterval;
}

std::uint32_t SimEvents::pressedMouseButtons() {
    Lock lock(world_.mutex);
    return world_.pressedButtons;
}

std::optional<MonitorToken> SimEvents::addGlobalMonitor(EventMask mask, GlobalHandler handler) {
    Lock lock(world_.mutex);
    if (world_.monitorsFail || !handler) return std::nullopt;
    MonitorToken token = world_.nextID++;
    // The flag tells local from global monitors, and only the matching handler pointer is set; the
    // other stays null.
    world_.monitors.push_back({token, mask, false, std::make_shared<GlobalHandler>(std::move(handler)), nullptr});
    return token;
}

std::optional<MonitorToken> SimEvents::addLocalMonitor(EventMask mask, LocalHandler handler) {
    Lock lock(world_.mutex);
    if (world_.monitorsFail || !handler) return std::nullopt;
    MonitorToken token = world_.nextID++;
    world_.monitors.push_back({token, mask, true, nullptr, std::make_shared<LocalHandler>(std::move(handler))});
    return token;
}

void SimEvents::removeMonitor(MonitorToken token) {
    Lock lock(world_.mutex);
    auto& ms = world_.monitors;
    // An unknown or already removed token matches nothing and leaves the list as it is.
    ms.erase(std::remove_if(ms.begin(), ms.end(), [&](auto& m) { return m.token == token; }), ms.end());
}

} // namespace platform
