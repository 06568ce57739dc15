#include "Platform/X11/X11Events.h"

#include "Platform/Foundation/Characters.h"
#include "Platform/Runtime/Queue.h"
#include "Platform/X11/KeysymBinder.h"
#include "Platform/Linux/MacKeyCodes.h"
#include "Platform/X11/X11EventMonitor.h"
#include "Platform/X11/X11Keymap.h"
#include "Platform/X11/XConnection.h"
#include "Platform/X11/XSettings.h"

// xkb.h names a field "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

struct ModifierKeys {
    std::uint64_t flag;
    std::uint16_t leftMac, rightMac;
    std::uint16_t leftEvdev, rightEvdev;
};

constexpr ModifierKeys modifierKeys[] = {
    {cgflag::shift, 56, 60, 42, 54},
    {cgflag::control, 59, 62, 29, 97},
    {cgflag::alternate, 58, 61, 56, 100},
    {cgflag::command, 55, 54, 125, 126},
};
constexpr std::uint16_t capsLockMac = 57;
constexpr std::uint16_t capsLockEvdev = 58;
constexpr std::uint16_t leftControlEvdev = 29;
constexpr std::uint16_t returnMac = 36;
constexpr std::uint16_t tabMac = 48;

xcb_keycode_t xKeycode(std::uint16_t evdev) { return xcb_keycode_t(evdev + MacKeyCodes::xKeycodeOffset); }

std::int16_t coordinate(double value) {
    if (!std::isfinite(value)) return 0;
    return std::int16_t(std::clamp(std::lround(value), -32768L, 32767L));
}

// Takes whole notches out of an accumulated amount, bounded, leaving the remainder.
int takeNotches(double& accumulated, double perNotch) {
    const double bound = perNotch * X11Events::maximumNotches;
    accumulated = std::clamp(accumulated, -bound, bound);
    const int notches = int(std::trunc(accumulated / perNotch));
    accumulated -= notches * perNotch;
    return notches;
}

} // namespace

std::unique_ptr<X11Events> X11Events::open(const std::string& display, std::shared_ptr<Queue> mainQueue, std::string& error) {
    auto connection = XConnection::open(display, &error);
    if (!connection) return nullptr;
    if (!connection->hasExtension(&xcb_test_id)) {
        error = "the X server has no XTEST extension";
        return nullptr;
    }
    auto keymap = X11Keymap::open(*connection, error);
    if (!keymap) return nullptr;
    return std::unique_ptr<X11Events>(new X11Events(std::move(connection), std::move(keymap), std::move(mainQueue)));
}

X11Events::X11Events(std::shared_ptr<XConnection> connection, std::unique_ptr<X11Keymap> keymap,
                     std::shared_ptr<Queue> mainQueue)
    : connection_(std::move(connection)), mainQueue_(std::move(mainQueue)), keymap_(std::move(keymap)) {
    binder_ = std::make_unique<KeysymBinder>(*connection_, keymap_->spareKeycodes());
    // Another program changing the map (setxkbmap, a layout switch) is noticed before the next text.
    const std::uint16_t notifications = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    xcb_xkb_select_events(connection_->get(), XCB_XKB_ID_USE_CORE_KBD, notifications, 0, notifications, 0xFF, 0xFF, nullptr);
    connection_->flush();
    housekeeper_ = std::thread([this] { housekeeping(); });
}

X11Events::~X11Events() {
    {
        std::lock_guard lock(wakeLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    housekeeper_.join();
    {
        std::lock_guard lock(monitorsLock_);
        monitor_.reset();
    }
    releaseEverything();
    Lock lock(lock_);
    binder_.reset();
    // Whoever looks next must find everything let go.
    sync();
}

void X11Events::housekeeping() {
    std::unique_lock lock(wakeLock_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::milliseconds(500));
        if (stopping_) break;
        Lock posting(lock_);
        drainEvents();
        if (binder_->bound()) {
            binder_->release(KeysymBinder::Clock::now());
            connection_->flush();
        }
    }
}

void X11Events::drainEvents() {
    while (auto* generic = xcb_poll_for_event(connection_->get())) {
        XReply<xcb_generic_event_t> event(generic);
        if (event->response_type != keymap_->firstEvent()) continue;
        const auto* any = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event.get());
        if (any->xkbType == XCB_XKB_MAP_NOTIFY && any->nTypes == 0 && binder_->covers(any->firstKeySym, any->nKeySyms) &&
            binder_->covers(any->firstKeyAct, any->nKeyActs) && binder_->covers(any->firstKeyBehavior, any->nKeyBehavior) &&
            binder_->covers(any->firstKeyExplicit, any->nKeyExplicit) && binder_->covers(any->firstModMapKey, any->nModMapKeys) &&
            binder_->covers(any->firstVModMapKey, any->nVModMapKeys))
            continue; // the host's own spare-key binding: the rest of the map is as it was
        if (any->xkbType == XCB_XKB_MAP_NOTIFY || any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY) keymap_->invalidate();
    }
}

std::optional<CGEventSource> X11Events::createEventSource(CGEventSourceStateID state) { return CGEventSource{state}; }

std::optional<CGEvent> X11Events::createMouseEvent(const std::optional<CGEventSource>&, CGEventType type, Point location,
                                                   CGMouseButton button) {
    CGEvent event;
    event.type = type;
    event.location = location;
    event.setIntegerValueField(cgfield::mouseEventButtonNumber, std::int64_t(button));
    return event;
}

std::optional<CGEvent> X11Events::createKeyboardEvent(const std::optional<CGEventSource>&, std::uint16_t keycode,
                                                      bool keyDown) {
    CGEvent event;
    event.type = keyDown ? CGEventType::keyDown : CGEventType::keyUp;
    event.setIntegerValueField(cgfield::keyboardEventKeycode, keycode);
    return event;
}

std::optional<CGEvent> X11Events::createScrollWheelEvent(const std::optional<CGEventSource>&, CGScrollEventUnit units,
                                                         std::uint32_t wheelCount, std::int32_t wheel1,
                                                         std::int32_t wheel2, std::int32_t wheel3) {
    if (wheelCount < 1 || wheelCount > 3) return std::nullopt;
    CGEvent event;
    event.type = CGEventType::scrollWheel;
    event.setIntegerValueField(cgfield::scrollWheelEventDeltaAxis1, wheel1);
    if (wheelCount > 1) event.setIntegerValueField(cgfield::scrollWheelEventDeltaAxis2, wheel2);
    if (wheelCount > 2) event.setIntegerValueField(cgfield::scrollWheelEventDeltaAxis3, wheel3);
    event.setIntegerValueField(cgfield::scrollWheelEventIsContinuous, units == CGScrollEventUnit::pixel ? 1 : 0);
    return event;
}

std::optional<CGEvent> X11Events::createEvent(const std::optional<CGEventSource>&) { return CGEvent{}; }

void X11Events::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(connection_->get(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? connection_->root() : xcb_window_t(XCB_WINDOW_NONE),
                        x, y, 0);
}

void X11Events::key(xcb_keycode_t keycode, bool down) {
    fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode);
    if (down) pressedKeys_.insert(keycode);
    else pressedKeys_.erase(keycode);
}

void X11Events::moveTo(Point location) { fake(XCB_MOTION_NOTIFY, 0, coordinate(location.x), coordinate(location.y)); }

void X11Events::button(std::uint8_t number, bool down) {
    fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number);
    if (down) pressedButtons_.insert(number);
    else pressedButtons_.erase(number);
}

void X11Events::click(std::uint8_t number, int times) {
    for (int i = 0; i < times; ++i) {
        fake(XCB_BUTTON_PRESS, number);
        fake(XCB_BUTTON_RELEASE, number);
    }
}

std::vector<xcb_keycode_t> X11Events::holdTransient(std::uint64_t flags) {
    std::vector<xcb_keycode_t> pressed;
    for (const auto& m : modifierKeys) {
        if (!(flags & m.flag) || !heldModifiers_[m.flag].empty()) continue;
        const std::uint16_t evdev = m.flag == cgflag::command ? leftControlEvdev : m.leftEvdev;
        const auto keycode = xKeycode(evdev);
        if (pressedKeys_.count(keycode)) continue;
        key(keycode, true);
        pressed.push_back(keycode);
    }
    return pressed;
}

void X11Events::releaseTransient(const std::vector<xcb_keycode_t>& keys) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(*it, false);
}

void X11Events::flagsChanged(std::uint16_t keycode, std::uint64_t flags) {
    for (const auto& m : modifierKeys) {
        auto& held = heldModifiers_[m.flag];
        if (flags & m.flag) {
            const bool named = keycode == m.leftMac || keycode == m.rightMac;
            const std::uint16_t evdev = keycode == m.rightMac ? m.rightEvdev : m.leftEvdev;
            if ((held.empty() || named) && !held.count(evdev)) {
                key(xKeycode(evdev), true);
                held.insert(evdev);
            }
        } else {
            for (auto evdev : held) key(xKeycode(evdev), false);
            held.clear();
        }
    }
    if (keycode == capsLockMac) {
        const bool wanted = (flags & cgflag::alphaShift) != 0;
        const bool locked = (keymap_->state().lockedMods & X11Keymap::lockMask) != 0;
        if (wanted != locked) {
            key(xKeycode(capsLockEvdev), true);
            key(xKeycode(capsLockEvdev), false);
        }
    }
}

void X11Events::keyEvent(const CGEvent& event, bool down) {
    if (!event.unicodeString.empty()) {
        // A typed character is one whole keystroke, made when its key-down arrives.
        if (down) typeText(event.unicodeString);
        return;
    }
    const auto evdev = MacKeyCodes::evdev(event.keycode());
    if (!evdev) return;
    const auto keycode = xKeycode(*evdev);
    if (!down && !pressedKeys_.count(keycode)) return;
    const auto transient = holdTransient(event.flags);
    key(keycode, down);
    releaseTransient(transient);
}

void X11Events::typeText(const std::u16string& text) {
    drainEvents();
    for (char32_t c : codePoints(text)) typeCodePoint(c);
}

void X11Events::typeCodePoint(char32_t codePoint) {
    if (codePoint == U'\n' || codePoint == U'\r' || codePoint == U'\t') {
        const auto keycode = xKeycode(*MacKeyCodes::evdev(codePoint == U'\t' ? tabMac : returnMac));
        key(keycode, true);
        key(keycode, false);
        return;
    }
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(std::uint32_t(codePoint));
    if (keysym == XKB_KEY_NoSymbol) return;
    const auto state = keymap_->state();
    if (auto stroke = keymap_->find(keysym, state, binder_->keycodes())) {
        std::vector<xcb_keycode_t> modifiers;
        for (std::uint8_t bit = 0; bit < 8; ++bit)
            if (stroke->modifiers & (1u << bit))
                if (auto keycode = keymap_->modifierKey(bit)) modifiers.push_back(*keycode);
        for (auto keycode : modifiers) key(keycode, true);
        key(stroke->keycode, true);
        key(stroke->keycode, false);
        releaseTransient(modifiers);
        return;
    }
    connection_->flush();
    if (auto keycode = binder_->bind(keysym, KeysymBinder::Clock::now())) {
        key(*keycode, true);
        key(*keycode, false);
    }
}

void X11Events::scroll(const CGEvent& event) {
    const bool pixels = event.integerValueField(cgfield::scrollWheelEventIsContinuous) != 0;
    const double perNotch = pixels ? pixelsPerNotch : 1;
    scrollY_ += double(event.integerValueField(cgfield::scrollWheelEventDeltaAxis1));
    scrollX_ += double(event.integerValueField(cgfield::scrollWheelEventDeltaAxis2));
    const int vertical = takeNotches(scrollY_, perNotch);
    const int horizontal = takeNotches(scrollX_, perNotch);
    if (vertical == 0 && horizontal == 0) return;
    const auto transient = holdTransient(event.flags);
    // Up is button 4 and a positive wheel 1; left is button 6 and a positive wheel 2.
    click(vertical > 0 ? 4 : 5, std::abs(vertical));
    click(horizontal > 0 ? 6 : 7, std::abs(horizontal));
    releaseTransient(transient);
}

void X11Events::gesture(const CGEvent& event) {
    if (event.integerValueField(cgfield::gestureType) != 8) return; // rotation: nothing on X11 turns
    const auto phase = event.integerValueField(cgfield::gesturePhase);
    if (phase == 1) magnification_ = 0;
    const double value = event.doubleValueField(cgfield::gestureMagnification);
    if (!std::isfinite(value)) return;
    magnification_ += value;
    const int notches = takeNotches(magnification_, magnificationPerNotch);
    if (phase == 4 || phase == 8) magnification_ = 0;
    if (notches == 0) return;
    const auto control = xKeycode(leftControlEvdev);
    const bool held = pressedKeys_.count(control) != 0;
    if (!held) key(control, true);
    click(notches > 0 ? 4 : 5, std::abs(notches));
    if (!held) key(control, false);
}

void X11Events::post(CGEventTapLocation, const CGEvent& event) {
    Lock lock(lock_);
    switch (const auto type = event.effectiveType()) {
    case CGEventType::mouseMoved:
    case CGEventType::leftMouseDragged:
    case CGEventType::rightMouseDragged:
    case CGEventType::otherMouseDragged: moveTo(event.location); break;
    case CGEventType::leftMouseDown:
    case CGEventType::leftMouseUp:
    case CGEventType::rightMouseDown:
    case CGEventType::rightMouseUp:
    case CGEventType::otherMouseDown:
    case CGEventType::otherMouseUp: {
        const bool down = type == CGEventType::leftMouseDown || type == CGEventType::rightMouseDown ||
                          type == CGEventType::otherMouseDown;
        std::uint8_t number = 1;
        if (type == CGEventType::rightMouseDown || type == CGEventType::rightMouseUp) number = 3;
        if (type == CGEventType::otherMouseDown || type == CGEventType::otherMouseUp) {
            const auto index = event.integerValueField(cgfield::mouseEventButtonNumber);
            // Middle is 2; the fourth and fifth (back, forward) come after the wheel's 4 to 7.
            if (index < 2 || index > 31) number = 2;
            else number = index == 2 ? 2 : std::uint8_t(index + 5);
        }
        if (!down && !pressedButtons_.count(number)) break;
        moveTo(event.location);
        const auto transient = holdTransient(event.flags);
        button(number, down);
        releaseTransient(transient);
        break;
    }
    case CGEventType::keyDown: keyEvent(event, true); break;
    case CGEventType::keyUp: keyEvent(event, false); break;
    case CGEventType::flagsChanged: flagsChanged(event.keycode(), event.flags); break;
    case CGEventType::scrollWheel: scroll(event); break;
    case CGEventType::gesture: gesture(event); break;
    default: break;
    }
    connection_->flush();
}

double X11Events::doubleClickInterval() {
    std::lock_guard lock(settingsLock_);
    const auto now = std::chrono::steady_clock::now();
    // The setting changes rarely; read it again every few seconds, not for every click.
    if (now - intervalReadAt_ > std::chrono::seconds(5)) {
        intervalReadAt_ = now;
        const auto milliseconds = XSettings::integer(*connection_, 0, "Net/DoubleClickTime");
        interval_ = milliseconds && *milliseconds > 0 && *milliseconds < 10000 ? *milliseconds / 1000.0 : 0.4;
    }
    return interval_;
}

std::uint32_t X11Events::pressedMouseButtons() {
    auto reply = connection_->reply<xcb_query_pointer_reply_t>(xcb_query_pointer(connection_->get(), connection_->root()));
    if (!reply) return 0;
    std::uint32_t buttons = 0;
    if (reply->mask & XCB_BUTTON_MASK_1) buttons |= 1u;
    if (reply->mask & XCB_BUTTON_MASK_3) buttons |= 2u;
    if (reply->mask & XCB_BUTTON_MASK_2) buttons |= 4u;
    return buttons;
}

std::optional<MonitorToken> X11Events::addGlobalMonitor(EventMask mask, GlobalHandler handler) {
    if (!handler) return std::nullopt;
    std::lock_guard lock(monitorsLock_);
    if (!monitor_) {
        std::string error;
        monitor_ = X11EventMonitor::open(connection_->display(), mainQueue_, error);
        if (!monitor_) return std::nullopt;
    }
    return monitor_->add(mask, std::move(handler), nextToken_++);
}

std::optional<MonitorToken> X11Events::addLocalMonitor(EventMask mask, LocalHandler handler) {
    if (!handler) return std::nullopt;
    std::lock_guard lock(monitorsLock_);
    const MonitorToken token = nextToken_++;
    localMonitors_.push_back({token, {mask, std::make_shared<LocalHandler>(std::move(handler))}});
    return token;
}

void X11Events::removeMonitor(MonitorToken token) {
    std::lock_guard lock(monitorsLock_);
    if (monitor_) monitor_->remove(token);
    std::erase_if(localMonitors_, [&](const auto& entry) { return entry.first == token; });
}

std::optional<NSEventRecord> X11Events::deliverToLocalMonitors(const NSEventRecord& record) {
    std::vector<std::shared_ptr<LocalHandler>> handlers;
    {
        std::lock_guard lock(monitorsLock_);
        for (const auto& [token, entry] : localMonitors_)
            if (entry.first & eventMaskBit(record.type)) handlers.push_back(entry.second);
    }
    std::optional<NSEventRecord> passed = record;
    for (const auto& handler : handlers) {
        if (!passed) break;
        passed = (*handler)(*passed);
    }
    return passed;
}

bool X11Events::sync() {
    return connection_->reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_->get())) != nullptr;
}

void X11Events::releaseEverything() {
    Lock lock(lock_);
    for (auto number : std::set<std::uint8_t>(pressedButtons_)) button(number, false);
    for (auto keycode : std::set<xcb_keycode_t>(pressedKeys_)) key(keycode, false);
    heldModifiers_.clear();
    if (binder_) binder_->release(KeysymBinder::Clock::now(), true);
    connection_->flush();
}

} // namespace platform
