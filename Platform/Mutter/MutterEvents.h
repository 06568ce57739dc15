#pragma once

#include "Platform/Desktop/Events.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace platform {

class MutterDisplays;
class MutterStreamRegistry;

// Event posting through mutter's remote-desktop input: absolute pointer motion on the stream
// that shows the display under the point, evdev buttons and keys, discrete (line) and smooth
// (pixel) scrolling, and text as keysyms. mutter types keysyms of the keymaps' own range (making
// a key for one the layout lacks) but drops Unicode-range ones no key has (CJK, emoji); from
// the first such character on, a text is put on the clipboard and pasted with Ctrl+V, which
// replaces what the clipboard held. Events with no running stream to carry them are
// dropped. No monitor can be installed: a Wayland client sees no other client's events.
class MutterEvents final : public EventSystem {
public:
    // `paste` puts text on the clipboard; false when it could not.
    MutterEvents(MutterDisplays& displays, MutterStreamRegistry& streams, std::function<bool(const std::string&)> paste);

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
    double doubleClickInterval() override { return 0.4; }
    std::uint32_t pressedMouseButtons() override;
    std::optional<MonitorToken> addGlobalMonitor(EventMask, GlobalHandler) override { return std::nullopt; }
    std::optional<MonitorToken> addLocalMonitor(EventMask, LocalHandler) override { return std::nullopt; }
    void removeMonitor(MonitorToken) override {}

    // The keysym that types a Unicode code point.
    static std::uint32_t keysym(char32_t codePoint);

private:
    CGEvent make(const std::optional<CGEventSource>& source, CGEventType type);
    void move(Point location);
    void button(CGEventType type, const CGEvent& event);
    void scroll(const CGEvent& event);
    void flags(std::uint64_t flags);
    void type(const std::u16string& text);

    MutterDisplays& displays_;
    MutterStreamRegistry& streams_;
    std::function<bool(const std::string&)> paste_;
    std::mutex lock_;
    Point pointer_;
    std::uint32_t buttons_ = 0;
    std::uint64_t modifiers_ = 0;
};

} // namespace platform
