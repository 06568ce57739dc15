#include "Host/Input/InputInjector.h"

#include "Host/Display/PlatformGeometry.h"
#include "LyntKit/Common/HIDKeyMap.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Foundation/Characters.h"
#include "Platform/Foundation/Saturating.h"
#include "Platform/Foundation/Utf8.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Clock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace host {

using namespace platform;
using lynt::Modifiers;
using lynt::PointerButton;

namespace {

constexpr std::uint16_t returnKeyCode = 36;
constexpr std::uint16_t tabKeyCode = 48;
constexpr std::uint16_t leftShiftKeyCode = 56;
// Presses further apart than this (points) are not counted as one multiple click.
constexpr double clickRadius = 6;

EventSystem& events() { return *desktop().events; }

double uptimeSeconds() { return std::chrono::duration<double>(desktop().clock->now().time_since_epoch()).count(); }

bool isFinite(lynt::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

struct ButtonTypes {
    CGEventType down, up, dragged;
    CGMouseButton number;
};

ButtonTypes typesOf(PointerButton button) {
    switch (button) {
    case PointerButton::left:
        return {CGEventType::leftMouseDown, CGEventType::leftMouseUp, CGEventType::leftMouseDragged, CGMouseButton::left};
    case PointerButton::right:
        return {CGEventType::rightMouseDown, CGEventType::rightMouseUp, CGEventType::rightMouseDragged,
                CGMouseButton::right};
    case PointerButton::middle: break;
    }
    // The middle button uses the event types shared by all buttons beyond left and right.
    return {CGEventType::otherMouseDown, CGEventType::otherMouseUp, CGEventType::otherMouseDragged,
            CGMouseButton::center};
}

// Each phase is a bit of its own, so ended is 4 and not 3, and the enum cannot simply be cast.
std::int64_t scrollPhaseField(lynt::ScrollPhase phase) {
    switch (phase) {
    case lynt::ScrollPhase::none: return 0;
    case lynt::ScrollPhase::began: return 1;
    case lynt::ScrollPhase::changed: return 2;
    case lynt::ScrollPhase::ended: return 4;
    case lynt::ScrollPhase::cancelled: return 8;
    }
    return 0;
}

std::u16string utf16(std::string_view utf8Text) {
    // The loop below reads continuation bytes without checking them, so it depends on this result
    // being well-formed UTF-8.
    const std::string text = utf8::decode(utf8Text);
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = std::uint8_t(text[i]);
        const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < length; ++k) c = (c << 6) | (std::uint8_t(text[i + std::size_t(k)]) & 0x3F);
        i += std::size_t(length);
        // Characters above 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

// A scroll amount as a wheel value, clamped to the 32-bit field.
double clampedAmount(double value) { return std::clamp(value, double(INT32_MIN), double(INT32_MAX)); }

} // namespace

InputInjector::InputInjector() : source_(events().createEventSource(CGEventSourceStateID::hidSystemState)) {}

std::uint64_t InputInjector::flags(Modifiers modifiers) {
    std::uint64_t f = 0;
    if (modifiers.contains(Modifiers::shift)) f |= cgflag::shift;
    if (modifiers.contains(Modifiers::control)) f |= cgflag::control;
    if (modifiers.contains(Modifiers::option)) f |= cgflag::alternate;
    if (modifiers.contains(Modifiers::command)) f |= cgflag::command;
    if (modifiers.contains(Modifiers::capsLock)) f |= cgflag::alphaShift;
    if (modifiers.contains(Modifiers::function)) f |= cgflag::secondaryFn;
    return f;
}

// Every event of this class must be posted through here, or it would lack the marker. The event is
// taken by value, so the caller's own stays unmarked.
void InputInjector::postMarked(CGEvent event) {
    event.setIntegerValueField(cgfield::eventSourceUserData, injectedEventMarker);
    events().post(CGEventTapLocation::hidEventTap, event);
}

lynt::Point InputInjector::location(lynt::NormalizedPoint point) const {
    // NaN stays NaN here and is dropped where the point is used.
    auto unit = [](double v) { return v <= 0 ? 0.0 : v > 1 ? 1.0 : v; };
    // The width less one keeps the result on the display: with minX 100 and width 1920, 1.0 gives
    // 2019, and 1.7 is clamped to the same point.
    return {displayBounds.minX() + unit(point.x) * (displayBounds.width() - 1),
            displayBounds.minY() + unit(point.y) * (displayBounds.height() - 1)};
}

void InputInjector::move(lynt::Point to, std::optional<lynt::Point> delta) {
    if (!isFinite(to) || (delta && !isFinite(*delta))) return;
    cursor_ = to;
    CGEventType type = CGEventType::mouseMoved;
    CGMouseButton button = CGMouseButton::left;
    for (auto held : {PointerButton::left, PointerButton::right, PointerButton::middle}) {
        if (pressedButtons_.count(held)) {
            type = typesOf(held).dragged;
            button = typesOf(held).number;
            break;
        }
    }
    auto event = events().createMouseEvent(source_, type, toPlatform(to), button);
    if (!event) return;
    if (delta) {
        event->setIntegerValueField(cgfield::mouseEventDeltaX, saturatingRound<std::int64_t>(delta->x));
        event->setIntegerValueField(cgfield::mouseEventDeltaY, saturatingRound<std::int64_t>(delta->y));
    }
    event->flags = flags(keyModifiers_);
    postMarked(*event);
}

void InputInjector::moveRelative(float dx, float dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    const double x = std::min(displayBounds.maxX() - 1, std::max(displayBounds.minX(), cursor_.x + dx));
    const double y = std::min(displayBounds.maxY() - 1, std::max(displayBounds.minY(), cursor_.y + dy));
    // The position is clamped but the delta is not: with bounds from 0 to 1920 and the cursor at
    // 1910, a dx of 50 stops at 1919 and still reports 50, so applications that read deltas keep
    // seeing motion at the edge.
    move({x, y}, lynt::Point{dx, dy});
}

void InputInjector::press(PointerButton button, bool down, Modifiers modifiers) {
    const auto types = typesOf(button);
    std::int64_t count = 1;
    if (down) {
        const double now = uptimeSeconds();
        if (lastDown_ && lastDown_->button == button && now - lastDown_->time < events().doubleClickInterval() &&
            std::hypot(lastDown_->point.x - cursor_.x, lastDown_->point.y - cursor_.y) < clickRadius)
            count = lastDown_->count + 1;
        lastDown_ = Press{button, now, cursor_, count};
        pressedButtons_.insert(button);
    } else {
        if (!pressedButtons_.erase(button)) return;
        count = lastDown_ ? lastDown_->count : 1;
    }
    auto event = events().createMouseEvent(source_, down ? types.down : types.up, toPlatform(cursor_), types.number);
    if (!event) return;
    event->setIntegerValueField(cgfield::mouseEventClickState, count);
    if (button == PointerButton::middle) event->setIntegerValueField(cgfield::mouseEventButtonNumber, 2);
    event->flags = flags(modifiers | keyModifiers_);
    postMarked(*event);
}

void InputInjector::scroll(float dx, float dy, lynt::ScrollPhase phase, lynt::MomentumPhase momentum,
                           std::optional<lynt::NormalizedPoint> at) {
    // A non-finite amount would poison the remainder for every later scroll.
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    if (at && pressedButtons_.empty()) move(location(*at));
    const double sx = clampedAmount(scrollRemainder_.x + dx);
    const double sy = clampedAmount(scrollRemainder_.y + dy);
    const auto ix = saturatingTruncate<std::int32_t>(sx);
    const auto iy = saturatingTruncate<std::int32_t>(sy);
    scrollRemainder_ = {sx - ix, sy - iy};

    auto event = events().createScrollWheelEvent(source_, CGScrollEventUnit::pixel, 2, iy, ix, 0);
    if (event) {
        event->setIntegerValueField(cgfield::scrollWheelEventIsContinuous, 1);
        event->setIntegerValueField(cgfield::scrollWheelEventScrollPhase, scrollPhaseField(phase));
        event->setIntegerValueField(cgfield::scrollWheelEventMomentumPhase, std::int64_t(momentum));
        event->location = toPlatform(cursor_);
        event->flags = flags(keyModifiers_);
        postMarked(*event);
    }
    if (phase == lynt::ScrollPhase::ended || phase == lynt::ScrollPhase::cancelled ||
        momentum == lynt::MomentumPhase::ended)
        scrollRemainder_ = {0, 0};
}

void InputInjector::key(std::uint16_t usage, bool down, Modifiers modifiers) {
    const auto keyCode = lynt::HIDKeyMap::macKeyCode(usage);
    // An unmapped usage changes nothing, not even the remembered modifiers.
    if (!keyCode) return;
    auto event = events().createKeyboardEvent(source_, *keyCode, down);
    if (!event) return;
    keyModifiers_ = modifiers;
    // Modifier keys are posted as flag changes and stay out of heldKeyCodes_; releaseAll() clears
    // them through keyModifiers_ instead.
    if (lynt::HIDKeyMap::modifier(usage)) {
        event->type = CGEventType::flagsChanged;
        event->flags = flags(modifiers);
        postMarked(*event);
        return;
    }
    const std::uint64_t base = flags(modifiers) & ~cgflag::secondaryFn;
    const std::uint64_t withFunction = flags(modifiers);
    // Mac keyboards report arrow keys with both the function and the keypad flag, even when the
    // function key is not held.
    if (lynt::HIDKeyMap::arrowKeyCodes().count(*keyCode))
        event->flags = withFunction | cgflag::secondaryFn | cgflag::numericPad;
    else if (lynt::HIDKeyMap::functionFlagKeyCodes().count(*keyCode))
        event->flags = base | cgflag::secondaryFn;
    else
        event->flags = withFunction;
    // A set, so repeated downs of a held key still lead to a single release.
    if (down) heldKeyCodes_.insert(*keyCode);
    else heldKeyCodes_.erase(*keyCode);
    postMarked(*event);
}

void InputInjector::queueText(std::string_view text) {
    if (typedUpTo_ == pendingText_.size()) {
        pendingText_.clear();
        typedUpTo_ = 0;
    } else if (typedUpTo_ > maxTypedBytes / 2) {
        pendingText_.erase(0, typedUpTo_);
        typedUpTo_ = 0;
    }
    const std::size_t room = maxTypedBytes - std::min(maxTypedBytes, pendingText_.size() - typedUpTo_);
    std::size_t taken = std::min(room, text.size());
    // Cut between code points, never inside one.
    while (taken < text.size() && taken > 0 && (std::uint8_t(text[taken]) & 0xC0) == 0x80) --taken;
    if (taken < text.size()) {
        lynt::LyntLog::info("input: text longer than " + std::to_string(maxTypedBytes) + " bytes; " +
                            std::to_string(text.size() - taken) + " of its " + std::to_string(text.size()) +
                            " bytes not typed");
    }
    pendingText_.append(text.substr(0, taken));
}

bool InputInjector::typeSome() {
    // Characters are found in a window a little larger than a slice needs; a character the
    // window's end may have cut short waits for the next slice.
    constexpr std::size_t window = 4096;
    const std::string_view rest = std::string_view(pendingText_).substr(typedUpTo_);
    const bool whole = rest.size() <= window;
    auto found = platform::characters(rest.substr(0, window));
    if (!whole && found.size() > 1) found.pop_back();
    std::size_t typed = 0;
    for (auto character : found) {
        if (typed == charactersPerSlice) break;
        ++typed;
        typedUpTo_ += character.size();
        std::uint16_t keyCode = 0;
        std::u16string unicode;
        if (character == "\n" || character == "\r" || character == "\r\n") keyCode = returnKeyCode;
        else if (character == "\t") keyCode = tabKeyCode;
        else unicode = utf16(character);
        auto down = events().createKeyboardEvent(source_, keyCode, true);
        auto up = events().createKeyboardEvent(source_, keyCode, false);
        if (!down || !up) continue;
        for (auto* event : {&*down, &*up}) {
            event->unicodeString = unicode;
            event->flags = 0;
            postMarked(*event);
        }
    }
    if (isTyping()) return true;
    cancelTyping();
    return false;
}

void InputInjector::cancelTyping() {
    pendingText_ = std::string();
    typedUpTo_ = 0;
}

void InputInjector::type(std::string_view text) {
    queueText(text);
    while (typeSome()) {
    }
}

void InputInjector::releaseAll() {
    // Iterates over a copy because press() erases from the set. The remembered modifiers are still
    // in place, so these releases carry them.
    for (auto button : std::vector<PointerButton>(pressedButtons_.begin(), pressedButtons_.end()))
        press(button, false, {});
    for (auto keyCode : heldKeyCodes_)
        if (auto event = events().createKeyboardEvent(source_, keyCode, false)) postMarked(*event);
    heldKeyCodes_.clear();
    if (!keyModifiers_.isEmpty()) {
        // One flag change with no flags set clears all modifiers together, whichever were held;
        // left shift merely supplies a key code.
        auto event = events().createKeyboardEvent(source_, leftShiftKeyCode, false);
        // Leaves keyModifiers_ as it is, so a later call tries again.
        if (!event) return;
        keyModifiers_ = {};
        event->type = CGEventType::flagsChanged;
        event->flags = 0;
        postMarked(*event);
    }
}

} // namespace host
