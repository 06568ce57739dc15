#pragma once

#include "Platform/Desktop/Events.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// The simulated event system: posted events are recorded in the world, move the pointer and the
// held buttons, and reach the monitors like a person's input does.
class SimEvents : public EventSystem {
public:
    explicit SimEvents(SimWorld& world) : world_(world) {}

    std::optional<CGEventSource> createEventSource(CGEventSourceStateID state) override;
    std::optional<CGEvent> createMouseEvent(const std::optional<CGEventSource>& source, CGEventType type,
                                            Point location, CGMouseButton button) override;
    std::optional<CGEvent> createKeyboardEvent(const std::optional<CGEventSource>& source, std::uint16_t keycode,
                                               bool keyDown) override;
    std::optional<CGEvent> createScrollWheelEvent(const std::optional<CGEventSource>& source, CGScrollEventUnit units,
                                                  std::uint32_t wheelCount, std::int32_t wheel1, std::int32_t wheel2,
                                                  std::int32_t wheel3) override;
    std::optional<CGEvent> createEvent(const std::optional<CGEventSource>& source) override;
    void post(CGEventTapLocation tap, const CGEvent& event) override;
    double doubleClickInterval() override;
    std::uint32_t pressedMouseButtons() override;
    std::optional<MonitorToken> addGlobalMonitor(EventMask mask, GlobalHandler handler) override;
    std::optional<MonitorToken> addLocalMonitor(EventMask mask, LocalHandler handler) override;
    void removeMonitor(MonitorToken token) override;

    // What the window server does with an event from any source (the host or a person).
    static void dispatch(SimWorld& world, const CGEvent& event);

private:
    std::optional<CGEvent> make(const std::optional<CGEventSource>& source, CGEventType type);
    SimWorld& world_;
};

} // namespace platform
