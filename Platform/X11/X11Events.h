#pragma once

#include "Platform/Desktop/Events.h"

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class KeysymBinder;
class Queue;
class X11EventMonitor;
class X11Keymap;
class XConnection;

// Core Graphics events on an X server: what they ask for is posted through XTEST on a connection
// of its own. Keys go by their position (Mac key code, evdev code, X keycode); typed text goes by
// keysym through the live keyboard map, so the layout in use types what the device meant, and a
// character the map lacks is bound to a spare key for the keystroke. Modifier changes are diffed
// against the modifier keys the host holds; a modifier that arrives only as an event's flag is
// held around that one event, the shortcut modifier as Control (the desktop's shortcut key).
// Continuous scrolling adds up to wheel notches; magnify is Control plus the wheel; rotation
// has no counterpart and is dropped. Whatever the host pressed is released when it goes away.
class X11Events : public EventSystem {
public:
    // Scroll pixels per wheel notch, and magnification per Control-wheel notch.
    static constexpr double pixelsPerNotch = 24;
    static constexpr double magnificationPerNotch = 0.1;
    // At most this many notches for one event, whatever it asks.
    static constexpr int maximumNotches = 64;

    // Nothing, with the reason, when the display lacks XTEST or XKB.
    static std::unique_ptr<X11Events> open(const std::string& display, std::shared_ptr<Queue> mainQueue, std::string& error);
    ~X11Events() override;

    std::optional<CGEventSource> createEventSource(CGEventSourceStateID state) override;
    std::optional<CGEvent> createMouseEvent(const std::optional<CGEventSource>& source, CGEventType type, Point location,
                                            CGMouseButton button) override;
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

    // For the application's own event filter: hands an event sent to this application to the
    // local monitors; returns what is left to deliver. The global monitors see a person's input
    // wherever it goes, this application's windows included: raw events name no window.
    std::optional<NSEventRecord> deliverToLocalMonitors(const NSEventRecord& record);

    // Waits (bounded) until the server has handled everything posted so far.
    bool sync();

    // Releases every key and button the host holds down and empties the spare keys.
    void releaseEverything();

private:
    X11Events(std::shared_ptr<XConnection> connection, std::unique_ptr<X11Keymap> keymap, std::shared_ptr<Queue> mainQueue);
    void housekeeping();
    void drainEvents();
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    void key(xcb_keycode_t keycode, bool down);
    void moveTo(Point location);
    void button(std::uint8_t number, bool down);
    void click(std::uint8_t number, int times);
    // Presses the modifier keys that the flags name and the host does not hold; returns them.
    std::vector<xcb_keycode_t> holdTransient(std::uint64_t flags);
    void releaseTransient(const std::vector<xcb_keycode_t>& keys);
    void flagsChanged(std::uint16_t keycode, std::uint64_t flags);
    void keyEvent(const CGEvent& event, bool down);
    void typeText(const std::u16string& text);
    void typeCodePoint(char32_t codePoint);
    void scroll(const CGEvent& event);
    void gesture(const CGEvent& event);

    std::shared_ptr<XConnection> connection_;
    std::shared_ptr<Queue> mainQueue_;
    std::recursive_mutex lock_;
    std::unique_ptr<X11Keymap> keymap_;
    std::unique_ptr<KeysymBinder> binder_;
    // Modifier flag bit -> the evdev codes of its keys the host holds.
    std::map<std::uint64_t, std::set<std::uint16_t>> heldModifiers_;
    std::set<xcb_keycode_t> pressedKeys_;
    std::set<std::uint8_t> pressedButtons_;
    double scrollX_ = 0, scrollY_ = 0, magnification_ = 0;

    std::mutex settingsLock_;
    std::chrono::steady_clock::time_point intervalReadAt_{};
    double interval_ = 0.4;

    std::mutex monitorsLock_;
    std::unique_ptr<X11EventMonitor> monitor_;
    std::vector<std::pair<MonitorToken, std::pair<EventMask, std::shared_ptr<LocalHandler>>>> localMonitors_;
    MonitorToken nextToken_ = 1;

    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread housekeeper_;
};

} // namespace platform
