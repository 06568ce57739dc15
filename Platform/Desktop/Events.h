#pragma once

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/Geometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform {

// Core Graphics event types.
enum class CGEventType : std::uint32_t {
    null = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
    gesture = 29,
};

// Numbered event fields.
namespace cgfield {
inline constexpr std::uint32_t mouseEventClickState = 1;
inline constexpr std::uint32_t mouseEventButtonNumber = 3;
inline constexpr std::uint32_t mouseEventDeltaX = 4;
inline constexpr std::uint32_t mouseEventDeltaY = 5;
inline constexpr std::uint32_t keyboardEventKeycode = 9;
inline constexpr std::uint32_t scrollWheelEventDeltaAxis1 = 11;
inline constexpr std::uint32_t scrollWheelEventDeltaAxis2 = 12;
inline constexpr std::uint32_t scrollWheelEventDeltaAxis3 = 13;
inline constexpr std::uint32_t eventSourceUnixProcessID = 41;
inline constexpr std::uint32_t eventSourceUserData = 42;
inline constexpr std::uint32_t eventSourceStateID = 45;
inline constexpr std::uint32_t eventType = 55;
inline constexpr std::uint32_t scrollWheelEventIsContinuous = 88;
inline constexpr std::uint32_t scrollWheelEventScrollPhase = 99;
inline constexpr std::uint32_t gestureType = 110;
inline constexpr std::uint32_t gestureMagnification = 113;
inline constexpr std::uint32_t gestureRotation = 114;
inline constexpr std::uint32_t scrollWheelEventMomentumPhase = 123;
inline constexpr std::uint32_t gesturePhase = 132;
} // namespace cgfield

// Event flag bits.
namespace cgflag {
inline constexpr std::uint64_t alphaShift = 0x10000; // caps lock
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t alternate = 0x80000; // option
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t secondaryFn = 0x800000;
} // namespace cgflag

enum class CGEventTapLocation { hidEventTap, sessionEventTap };
enum class CGEventSourceStateID : std::int32_t { privateState = -1, combinedSessionState = 0, hidSystemState = 1 };
enum class CGScrollEventUnit : std::uint32_t { pixel = 0, line = 1 };
enum class CGMouseButton : std::uint32_t { left = 0, right = 1, center = 2 };

// An event source; events made from it carry its state identifier.
struct CGEventSource {
    CGEventSourceStateID stateID = CGEventSourceStateID::hidSystemState;
};

// An input event: type, flags, location, the numbered integer and double fields, and the
// Unicode string of a keyboard event.
struct CGEvent {
    CGEventType type = CGEventType::null;
    std::uint64_t flags = 0;
    Point location;
    std::map<std::uint32_t, std::int64_t> integerFields;
    std::map<std::uint32_t, double> doubleFields;
    std::u16string unicodeString;

    std::int64_t integerValueField(std::uint32_t field) const {
        auto it = integerFields.find(field);
        return it == integerFields.end() ? 0 : it->second;
    }
    double doubleValueField(std::uint32_t field) const {
        auto it = doubleFields.find(field);
        return it == doubleFields.end() ? 0 : it->second;
    }
    void setIntegerValueField(std::uint32_t field, std::int64_t value) { integerFields[field] = value; }
    void setDoubleValueField(std::uint32_t field, double value) { doubleFields[field] = value; }
    std::uint16_t keycode() const { return std::uint16_t(integerValueField(cgfield::keyboardEventKeycode)); }
    // The event's own type field wins, as it does for gestures made from a plain event.
    CGEventType effectiveType() const {
        auto it = integerFields.find(cgfield::eventType);
        return it == integerFields.end() ? type : CGEventType(std::uint32_t(it->second));
    }
};

// Event masks for monitors: 1 << event type.
using EventMask = std::uint64_t;
inline constexpr EventMask eventMaskBit(CGEventType type) { return EventMask(1) << std::uint32_t(type); }

// What a monitor sees: the event's type and its Core Graphics event.
struct NSEventRecord {
    CGEventType type = CGEventType::null;
    std::optional<CGEvent> cgEvent;
};

using MonitorToken = std::uint64_t;

// Creating and posting Core Graphics events, and the application's event monitors.
class EventSystem {
public:
    virtual ~EventSystem() = default;

    virtual std::optional<CGEventSource> createEventSource(CGEventSourceStateID state) = 0;
    // Creation may fail (nothing); the source is optional, as on the platform.
    virtual std::optional<CGEvent> createMouseEvent(const std::optional<CGEventSource>& source, CGEventType type,
                                                    Point location, CGMouseButton button) = 0;
    virtual std::optional<CGEvent> createKeyboardEvent(const std::optional<CGEventSource>& source,
                                                       std::uint16_t keycode, bool keyDown) = 0;
    virtual std::optional<CGEvent> createScrollWheelEvent(const std::optional<CGEventSource>& source,
                                                          CGScrollEventUnit units, std::uint32_t wheelCount,
                                                          std::int32_t wheel1, std::int32_t wheel2,
                                                          std::int32_t wheel3) = 0;
    virtual std::optional<CGEvent> createEvent(const std::optional<CGEventSource>& source) = 0;
    // Posting is allowed from any thread.
    virtual void post(CGEventTapLocation tap, const CGEvent& event) = 0;

    // Seconds, as the user set it.
    virtual double doubleClickInterval() = 0;
    // Bit i set while mouse button i is held down.
    virtual std::uint32_t pressedMouseButtons() = 0;

    // Monitors run on the main queue. A global monitor sees events sent to other applications; a
    // local one sees events sent to this application and returns the event to pass on (or nothing
    // to swallow it). Nothing when the monitor cannot be installed.
    using GlobalHandler = std::function<void(const NSEventRecord&)>;
    using LocalHandler = std::function<std::optional<NSEventRecord>(const NSEventRecord&)>;
    virtual std::optional<MonitorToken> addGlobalMonitor(EventMask mask, GlobalHandler handler) = 0;
    virtual std::optional<MonitorToken> addLocalMonitor(EventMask mask, LocalHandler handler) = 0;
    virtual void removeMonitor(MonitorToken token) = 0;
};

} // namespace platform
