#include "Platform/Mutter/MutterEvents.h"

#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/Characters.h"
#include "Platform/Foundation/SystemLog.h"
#include "Platform/Linux/MacKeyCodes.h"
#include "Platform/Mutter/MutterDisplays.h"
#include "Platform/Mutter/MutterPasteboard.h"
#include "Platform/Mutter/MutterStreamRegistry.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform {

namespace {

// mutter's axis flags.
constexpr std::uint32_t kAxisFinish = 1u << 0;
constexpr std::uint32_t kAxisSourceFinger = 1u << 2;
constexpr std::int64_t kScrollPhaseEnded = 4;
constexpr std::int64_t kGestureMagnify = 8;
constexpr std::uint32_t kUnicodeKeysyms = 0x01000000;
// The next character of a text follows within this, so a run goes on.
constexpr std::chrono::milliseconds kRunLinger{5};
// The seat may get its keyboard (and so its map) a moment after a session starts.
constexpr std::chrono::milliseconds kKeymapWait{2000};

// The pointer button an event presses or releases: 0 left, 1 right, 2 middle, 3 and up the
// others (3 and 4 are back and forward).
struct ButtonChange {
    int number;
    bool down;
};
std::optional<ButtonChange> buttonChange(CGEventType type, const CGEvent& event) {
    switch (type) {
    case CGEventType::leftMouseDown: return ButtonChange{0, true};
    case CGEventType::leftMouseUp: return ButtonChange{0, false};
    case CGEventType::rightMouseDown: return ButtonChange{1, true};
    case CGEventType::rightMouseUp: return ButtonChange{1, false};
    case CGEventType::otherMouseDown:
    case CGEventType::otherMouseUp: {
        const auto number = event.integerValueField(cgfield::mouseEventButtonNumber);
        if (number < 2 || number > 7) return std::nullopt;
        return ButtonChange{int(number), type == CGEventType::otherMouseDown};
    }
    default: return std::nullopt;
    }
}

// Motion alone, with or without a button held.
bool isDrag(CGEventType type) {
    return type == CGEventType::mouseMoved || type == CGEventType::leftMouseDragged ||
           type == CGEventType::rightMouseDragged || type == CGEventType::otherMouseDragged;
}

// A motion, or a button going down or up, all at the event's location.
bool isPointer(CGEventType type) {
    return isDrag(type) || type == CGEventType::leftMouseDown || type == CGEventType::leftMouseUp ||
           type == CGEventType::rightMouseDown || type == CGEventType::rightMouseUp ||
           type == CGEventType::otherMouseDown || type == CGEventType::otherMouseUp;
}

// Control characters go by the clipboard, not as the keys xkb names for some of them.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

struct ModifierKey {
    std::uint64_t flag;
    std::uint16_t code;
};
constexpr ModifierKey kModifiers[] = {{cgflag::shift, evdev::leftShift},
                                      {cgflag::control, evdev::leftCtrl},
                                      {cgflag::alternate, evdev::leftAlt},
                                      {cgflag::command, evdev::leftMeta}};

} // namespace

MutterEvents::MutterEvents(MutterDisplays& displays, MutterStreamRegistry& streams, MutterPasteboard& pasteboard)
    : displays_(displays), streams_(streams), pasteboard_(pasteboard), pasteWaits_(pasteboard),
      thread_([this] { deliverAll(); }) {}

MutterEvents::~MutterEvents() {
    {
        std::lock_guard lock(queueLock_);
        stopping_ = true;
    }
    queued_.notify_all();
    thread_.join();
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
    const CGEventType type = event.effectiveType();
    {
        // What the caller reads back is known at once; the events follow in order.
        std::lock_guard lock(lock_);
        if (isPointer(type) && std::isfinite(event.location.x) && std::isfinite(event.location.y)) pointer_ = event.location;
        if (const auto change = buttonChange(type, event)) {
            const std::uint32_t bit = 1u << change->number;
            buttons_ = change->down ? (buttons_ | bit) : (buttons_ & ~bit);
        }
    }
    const bool text = (type == CGEventType::keyDown || type == CGEventType::keyUp) && !event.unicodeString.empty();
    {
        std::lock_guard lock(queueLock_);
        // Pastes wait for their application, so a flood of text could pile up without end; text
        // beyond the bound is dropped (keys and the pointer never are, so nothing stays held).
        if (text && queue_.size() >= kMaxQueued) {
            if (!overflowing_)
                SystemLog(kAppIdentifier, "input")
                    .write(SystemLog::Level::error, "input: " + std::to_string(kMaxQueued) +
                                                        " events wait to be typed; further text is dropped until they are");
            overflowing_ = true;
            return;
        }
        if (queue_.empty()) overflowing_ = false;
        queue_.emplace_back(event, type);
    }
    queued_.notify_one();
}

void MutterEvents::deliverAll() {
    std::unique_lock lock(queueLock_);
    while (true) {
        if (queue_.empty() && !run_.empty() &&
            !queued_.wait_for(lock, kRunLinger, [&] { return stopping_ || !queue_.empty(); })) {
            lock.unlock();
            paste();
            lock.lock();
            continue;
        }
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const auto [event, type] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        deliver(event, type);
        lock.lock();
    }
}

void MutterEvents::deliver(const CGEvent& event, CGEventType type) {
    const bool text = (type == CGEventType::keyDown || type == CGEventType::keyUp) && !event.unicodeString.empty();
    if (text) {
        // A typed character is one keystroke, made when its key-down arrives.
        if (type == CGEventType::keyDown) typeText(event.unicodeString);
        return;
    }
    // Anything else comes after the text typed before it.
    paste();
    if (isPointer(type)) {
        move(event.location);
        if (!isDrag(type)) button(type, event);
        return;
    }
    switch (type) {
    case CGEventType::scrollWheel: scroll(event); break;
    case CGEventType::flagsChanged: flags(event.flags); break;
    case CGEventType::keyDown:
    case CGEventType::keyUp: key(event, type == CGEventType::keyDown); break;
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
    const auto change = buttonChange(type, event);
    if (!change) return;
    // evdev numbers the buttons from the left one on: after the middle come BTN_SIDE and BTN_EXTRA.
    const std::int32_t code = change->number == 0   ? evdev::buttonLeft
                              : change->number == 1 ? evdev::buttonRight
                              : change->number == 2 ? evdev::buttonMiddle
                                                    : std::int32_t(evdev::buttonLeft + change->number);
    auto stream = streams_.any();
    if (!stream) return;
    auto& session = stream->session();
    const auto transient = holdTransient(session, event.flags);
    session.pointerButton(code, change->down);
    releaseTransient(session, transient);
}

void MutterEvents::scroll(const CGEvent& event) {
    auto stream = streams_.any();
    if (!stream) return;
    const auto vertical = event.integerValueField(cgfield::scrollWheelEventDeltaAxis1);
    const auto horizontal = event.integerValueField(cgfield::scrollWheelEventDeltaAxis2);
    auto& session = stream->session();
    const auto transient = holdTransient(session, event.flags);
    // Positive deltas scroll up or left here and down or right in mutter.
    if (event.integerValueField(cgfield::scrollWheelEventIsContinuous) != 0) {
        std::uint32_t flags = kAxisSourceFinger;
        if (event.integerValueField(cgfield::scrollWheelEventScrollPhase) == kScrollPhaseEnded) flags |= kAxisFinish;
        session.pointerAxis(-double(horizontal), -double(vertical), flags);
    } else {
        const auto clampSteps = [](std::int64_t steps) { return std::int32_t(std::max<std::int64_t>(-100, std::min<std::int64_t>(100, steps))); };
        if (vertical != 0) session.pointerAxisDiscrete(0, clampSteps(-vertical));
        if (horizontal != 0) session.pointerAxisDiscrete(1, clampSteps(-horizontal));
    }
    releaseTransient(session, transient);
}

void MutterEvents::flags(std::uint64_t flags) {
    const std::uint64_t previous = modifiers_;
    modifiers_ = flags;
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

std::vector<std::uint16_t> MutterEvents::holdTransient(MutterSession& session, std::uint64_t flags) {
    std::vector<std::uint16_t> pressed;
    for (const auto& modifier : kModifiers) {
        if (!(flags & modifier.flag) || (modifiers_ & modifier.flag)) continue;
        // A shortcut's Command is Control here, as on X11.
        const std::uint16_t code = modifier.flag == cgflag::command ? evdev::leftCtrl : modifier.code;
        if (code == evdev::leftCtrl && (modifiers_ & cgflag::control)) continue;
        if (std::find(pressed.begin(), pressed.end(), code) != pressed.end()) continue;
        session.keyboardKeycode(code, true);
        pressed.push_back(code);
    }
    return pressed;
}

void MutterEvents::releaseTransient(MutterSession& session, const std::vector<std::uint16_t>& keys) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) session.keyboardKeycode(*it, false);
}

void MutterEvents::key(const CGEvent& event, bool down) {
    const auto code = MacKeyCodes::evdev(event.keycode());
    auto stream = streams_.any();
    if (!code || !stream) return;
    auto& session = stream->session();
    const auto transient = holdTransient(session, event.flags);
    session.keyboardKeycode(*code, down);
    releaseTransient(session, transient);
}

const KeymapStrokes* MutterEvents::strokes() {
    const std::string& text = keymap_.current(kKeymapWait);
    if (keymap_.generation() != strokesGeneration_) {
        strokesGeneration_ = keymap_.generation();
        strokes_ = text.empty() ? nullptr : KeymapStrokes::compile(text);
    }
    return strokes_.get();
}

void MutterEvents::typeText(const std::u16string& text) {
    const std::string whole = fromCodePoints(codePoints(text));
    for (auto character : characters(whole)) typeCharacter(character);
}

void MutterEvents::typeCharacter(std::string_view character) {
    const auto points = codePoints(character);
    // Without a session there is no keyboard, nor a map to wait for.
    if (points.empty() || !streams_.any()) return;
    std::optional<std::uint16_t> named;
    if (points.size() == 1 && (points[0] == '\n' || points[0] == '\r')) named = evdev::enter;
    if (points.size() == 1 && points[0] == '\t') named = evdev::tab;
    std::vector<KeymapStrokes::Stroke> keystrokes;
    if (!named) {
        const KeymapStrokes* map = strokes();
        const KeymapStrokes::Held held{(modifiers_ & cgflag::shift) != 0, (modifiers_ & cgflag::control) != 0,
                                       (modifiers_ & cgflag::alternate) != 0, (modifiers_ & cgflag::command) != 0,
                                       (modifiers_ & cgflag::alphaShift) != 0};
        for (char32_t c : points) {
            if (map == nullptr || isControl(c)) break;
            // A map may name a character by its legacy keysym or by its Unicode one.
            const std::uint32_t legacy = xkb_utf32_to_keysym(std::uint32_t(c));
            const std::uint32_t unicode = kUnicodeKeysyms | std::uint32_t(c);
            auto stroke = map->find(legacy, held);
            if (!stroke && legacy != unicode) stroke = map->find(unicode, held);
            if (!stroke) break;
            keystrokes.push_back(*stroke);
        }
        // A character any of whose code points no key types goes whole, with its neighbours.
        if (keystrokes.size() != points.size()) {
            run_ += character;
            return;
        }
    }
    paste();
    auto stream = streams_.any();
    if (!stream) return;
    auto& session = stream->session();
    if (named) {
        session.keyboardKeycode(*named, true);
        session.keyboardKeycode(*named, false);
        return;
    }
    for (const auto& stroke : keystrokes) {
        for (auto modifier : stroke.modifiers) session.keyboardKeycode(modifier, true);
        session.keyboardKeycode(stroke.key, true);
        session.keyboardKeycode(stroke.key, false);
        releaseTransient(session, stroke.modifiers);
    }
}

void MutterEvents::paste() {
    if (run_.empty()) return;
    const std::string text = std::move(run_);
    run_.clear();
    auto stream = streams_.any();
    if (!stream) return;
    const SystemLog log(kAppIdentifier, "input");
    pasteWaits_.offering();
    if (!pasteboard_.offerForPaste(text)) {
        log.write(SystemLog::Level::error, "input: the clipboard refused " + std::to_string(text.size()) +
                                               " bytes of typed text; they were not typed");
        return;
    }
    pasteWaits_.beforeKeystroke();
    auto& session = stream->session();
    const KeymapStrokes* map = strokes();
    KeymapStrokes::Held held;
    held.control = true;
    const auto v = map != nullptr ? map->find(XKB_KEY_v, held) : std::nullopt;
    const std::uint16_t vKey = v ? v->key : evdev::keyV;
    const std::uint16_t control = (map != nullptr ? map->controlKey() : std::nullopt).value_or(evdev::leftCtrl);
    const bool holdControl = (modifiers_ & cgflag::control) == 0;
    if (holdControl) session.keyboardKeycode(control, true);
    session.keyboardKeycode(vKey, true);
    session.keyboardKeycode(vKey, false);
    if (holdControl) session.keyboardKeycode(control, false);
    if (!pasteWaits_.afterKeystroke())
        log.write(SystemLog::Level::error, "input: no application took the pasted text within " +
                                               std::to_string(pasteWaits_.lastWait().count()) +
                                               " ms; typing goes on");
}

} // namespace platform
