#include "Platform/Mutter/MutterEvents.h"

#include "Platform/Linux/MacKeyCodes.h"
#include "Platform/Mutter/MutterDisplays.h"
#include "Platform/Mutter/MutterStreamRegistry.h"

#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <vector>

namespace platform {

namespace {

// mutter's axis flags.
constexpr std::uint32_t kAxisFinish = 1u << 0;
constexpr std::uint32_t kAxisSourceFinger = 1u << 2;
constexpr std::int64_t kScrollPhaseEnded = 4;
constexpr std::int64_t kGestureMagnify = 8;
constexpr std::uint32_t kUnicodeKeysyms = 0x01000000;

std::vector<char32_t> codePoints(const std::u16string& text) {
    std::vector<char32_t> points;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index];
        if (unit >= 0xD800 && unit < 0xDC00 && index + 1 < text.size() && text[index + 1] >= 0xDC00 && text[index + 1] < 0xE000) {
            points.push_back(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[index + 1]) - 0xDC00));
            ++index;
        } else if (unit < 0xD800 || unit >= 0xE000) {
            points.push_back(unit);
        }
    }
    return points;
}

std::string utf8(const std::vector<char32_t>& points) {
    std::string out;
    for (char32_t c : points) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

struct ModifierKey {
    std::uint64_t flag;
    std::uint16_t code;
};
constexpr ModifierKey kModifiers[] = {{cgflag::shift, evdev::leftShift},
                                      {cgflag::control, evdev::leftCtrl},
                                      {cgflag::alternate, evdev::leftAlt},
                                      {cgflag::command, evdev::leftMeta}};

} // namespace

MutterEvents::MutterEvents(MutterDisplays& displays, MutterStreamRegistry& streams,
                           std::function<bool(const std::string&)> paste)
    : displays_(displays), streams_(streams), paste_(std::move(paste)) {}

std::uint32_t MutterEvents::keysym(char32_t c) {
    // Keymaps carry the legacy keysym where one exists (EuroSign, not U+20AC).
    if (c == '\n' || c == '\r') return XKB_KEY_Return;
    const xkb_keysym_t symbol = xkb_utf32_to_keysym(std::uint32_t(c));
    return symbol != XKB_KEY_NoSymbol ? symbol : 0x01000000u | std::uint32_t(c);
}

CGEvent MutterEvents::make(const std::optional<CGEventSource>& source, CGEventType type) {
    CGEvent event;
    event.type = type;
    {
        std::lock_guard lock(lock_);
        event.location = pointer_;
    }
    if (source) event.setIntegerValueField(cgfield::eventSourceStateID, std::int64_t(source->stateID));
    return event;
}

std::optional<CGEventSource> MutterEvents::createEventSource(CGEventSourceStateID state) { return CGEventSource{state}; }

std::optional<CGEvent> MutterEvents::createMouseEvent(const std::optional<CGEventSource>& source, CGEventType type,
                                                      Point location, CGMouseButton button) {
    auto event = make(source, type);
    event.location = location;
    event.setIntegerValueField(cgfield::mouseEventButtonNumber, std::int64_t(button));
    return event;
}

std::optional<CGEvent> MutterEvents::createKeyboardEvent(const std::optional<CGEventSource>& source, std::uint16_t keycode,
                                                         bool keyDown) {
    auto event = make(source, keyDown ? CGEventType::keyDown : CGEventType::keyUp);
    event.setIntegerValueField(cgfield::keyboardEventKeycode, keycode);
    return event;
}

std::optional<CGEvent> MutterEvents::createScrollWheelEvent(const std::optional<CGEventSource>& source, CGScrollEventUnit units,
                                                            std::uint32_t wheelCount, std::int32_t wheel1,
                                                            std::int32_t wheel2, std::int32_t wheel3) {
    if (wheelCount < 1 || wheelCount > 3) return std::nullopt;
    auto event = make(source, CGEventType::scrollWheel);
    event.setIntegerValueField(cgfield::scrollWheelEventDeltaAxis1, wheel1);
    if (wheelCount > 1) event.setIntegerValueField(cgfield::scrollWheelEventDeltaAxis2, wheel2);
    if (wheelCount > 2) event.setIntegerValueField(cgfield::scrollWheelEventDeltaAxis3, wheel3);
    event.setIntegerValueField(cgfield::scrollWheelEventIsContinuous, units == CGScrollEventUnit::pixel ? 1 : 0);
    return event;
}

std::optional<CGEvent> MutterEvents::createEvent(const std::optional<CGEventSource>& source) {
    return make(source, CGEventType::null);
}

std::uint32_t MutterEvents::pressedMouseButtons() {
    std::lock_guard lock(lock_);
    return buttons_;
}

void MutterEvents::post(CGEventTapLocation, const CGEvent& event) {
    CGEventType type = event.type;
    if (auto it = event.integerFields.find(cgfield::eventType); it != event.integerFields.end())
        type = CGEventType(std::uint32_t(it->second));
    switch (type) {
    case CGEventType::mouseMoved:
    case CGEventType::leftMouseDragged:
    case CGEventType::rightMouseDragged:
    case CGEventType::otherMouseDragged: move(event.location); break;
    case CGEventType::leftMouseDown:
    case CGEventType::leftMouseUp:
    case CGEventType::rightMouseDown:
    case CGEventType::rightMouseUp:
    case CGEventType::otherMouseDown:
    case CGEventType::otherMouseUp:
        move(event.location);
        button(type, event);
        break;
    case CGEventType::scrollWheel: scroll(event); break;
    case CGEventType::flagsChanged: flags(event.flags); break;
    case CGEventType::keyDown:
    case CGEventType::keyUp: {
        if (!event.unicodeString.empty()) {
            if (type == CGEventType::keyDown) this->type(event.unicodeString);
            break;
        }
        const auto code = MacKeyCodes::evdev(event.keycode());
        auto stream = streams_.any();
        if (code && stream) stream->session().keyboardKeycode(*code, type == CGEventType::keyDown);
        break;
    }
    case CGEventType::gesture: {
        // Magnification becomes Ctrl + wheel; rotation has no equivalent.
        if (event.integerValueField(cgfield::gestureType) != kGestureMagnify) break;
        const double magnification = event.doubleValueField(cgfield::gestureMagnification);
        auto stream = streams_.any();
        if (!stream || !std::isfinite(magnification) || magnification == 0) break;
        auto& session = stream->session();
        session.keyboardKeycode(evdev::leftCtrl, true);
        session.pointerAxisDiscrete(0, magnification > 0 ? -1 : 1);
        session.keyboardKeycode(evdev::leftCtrl, false);
        break;
    }
    default: break;
    }
}

void MutterEvents::move(Point location) {
    if (!std::isfinite(location.x) || !std::isfinite(location.y)) return;
    {
        std::lock_guard lock(lock_);
        pointer_ = location;
    }
    std::vector<DisplayID> active;
    displays_.activeDisplayList(active);
    for (auto id : active) {
        const Rect bounds = displays_.bounds(id);
        if (!bounds.contains(location) || bounds.width() <= 0 || bounds.height() <= 0) continue;
        auto stream = streams_.forDisplay(id);
        if (!stream) return;
        // The stream's pixels may be more than the display's points (HiDPI).
        const double scaleX = stream->width() > 0 ? stream->width() / bounds.width() : 1;
        const double scaleY = stream->height() > 0 ? stream->height() / bounds.height() : 1;
        stream->session().pointerMotionAbsolute((location.x - bounds.minX()) * scaleX, (location.y - bounds.minY()) * scaleY);
        return;
    }
}

void MutterEvents::button(CGEventType type, const CGEvent& event) {
    bool down = false;
    std::int32_t code = evdev::buttonLeft;
    std::uint32_t bit = 1;
    switch (type) {
    case CGEventType::leftMouseDown: down = true; [[fallthrough]];
    case CGEventType::leftMouseUp: break;
    case CGEventType::rightMouseDown: down = true; [[fallthrough]];
    case CGEventType::rightMouseUp:
        code = evdev::buttonRight;
        bit = 2;
        break;
    default: {
        down = type == CGEventType::otherMouseDown;
        // Button 2 is the middle one; 3 and 4 are back and forward (BTN_SIDE, BTN_EXTRA).
        const auto number = event.integerValueField(cgfield::mouseEventButtonNumber);
        if (number < 2 || number > 7) return;
        code = number == 2 ? evdev::buttonMiddle : std::int32_t(evdev::buttonLeft + 3 + (number - 3));
        bit = 1u << number;
    }
    }
    {
        std::lock_guard lock(lock_);
        buttons_ = down ? (buttons_ | bit) : (buttons_ & ~bit);
    }
    if (auto stream = streams_.any()) stream->session().pointerButton(code, down);
}

void MutterEvents::scroll(const CGEvent& event) {
    auto stream = streams_.any();
    if (!stream) return;
    const auto vertical = event.integerValueField(cgfield::scrollWheelEventDeltaAxis1);
    const auto horizontal = event.integerValueField(cgfield::scrollWheelEventDeltaAxis2);
    auto& session = stream->session();
    // Positive deltas scroll up or left here and down or right in mutter.
    if (event.integerValueField(cgfield::scrollWheelEventIsContinuous) != 0) {
        std::uint32_t flags = kAxisSourceFinger;
        if (event.integerValueField(cgfield::scrollWheelEventScrollPhase) == kScrollPhaseEnded) flags |= kAxisFinish;
        session.pointerAxis(-double(horizontal), -double(vertical), flags);
        return;
    }
    const auto clampSteps = [](std::int64_t steps) { return std::int32_t(std::max<std::int64_t>(-100, std::min<std::int64_t>(100, steps))); };
    if (vertical != 0) session.pointerAxisDiscrete(0, clampSteps(-vertical));
    if (horizontal != 0) session.pointerAxisDiscrete(1, clampSteps(-horizontal));
}

void MutterEvents::flags(std::uint64_t flags) {
    std::uint64_t previous;
    {
        std::lock_guard lock(lock_);
        previous = modifiers_;
        modifiers_ = flags;
    }
    auto stream = streams_.any();
    if (!stream) return;
    for (const auto& modifier : kModifiers) {
        const bool was = previous & modifier.flag, is = flags & modifier.flag;
        if (was != is) stream->session().keyboardKeycode(modifier.code, is);
    }
    // Caps lock toggles: a press and release changes it either way.
    if ((previous ^ flags) & cgflag::alphaShift) {
        stream->session().keyboardKeycode(evdev::capsLock, true);
        stream->session().keyboardKeycode(evdev::capsLock, false);
    }
}

void MutterEvents::type(const std::u16string& text) {
    auto stream = streams_.any();
    if (!stream) return;
    auto& session = stream->session();
    const auto points = codePoints(text);
    for (std::size_t index = 0; index < points.size(); ++index) {
        const auto symbol = keysym(points[index]);
        // mutter finds or makes a key for a keysym of the keymaps' own range, but drops a
        // Unicode keysym that no key has, without an error.
        if (symbol < kUnicodeKeysyms) {
            session.keyboardKeysym(symbol, true);
            session.keyboardKeysym(symbol, false);
            continue;
        }
        // The rest of the text is pasted instead.
        if (paste_ && paste_(utf8(std::vector<char32_t>(points.begin() + std::ptrdiff_t(index), points.end())))) {
            session.keyboardKeycode(evdev::leftCtrl, true);
            session.keyboardKeycode(evdev::keyV, true);
            session.keyboardKeycode(evdev::keyV, false);
            session.keyboardKeycode(evdev::leftCtrl, false);
        }
        return;
    }
}

} // namespace platform
