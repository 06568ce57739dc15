#pragma once

#include "Platform/Desktop/Events.h"
#include "Platform/Mutter/KeymapStrokes.h"
#include "Platform/Mutter/PasteWaits.h"
#include "Platform/Mutter/WaylandKeymap.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

class MutterDisplays;
class MutterPasteboard;
class MutterSession;
class MutterStreamRegistry;

// Event posting through mutter's remote-desktop input: absolute pointer motion on the stream
// that shows the display under the point, evdev buttons and keys, discrete (line) and smooth
// (pixel) scrolling. Events are delivered in order by a thread of their own, so a paste can wait
// for its application without holding up the caller. A key event presses the modifiers its flags
// name that the device does not hold (Command as Control, as on X11) around the key. Text is
// typed with the keys of the keyboard map mutter's clients get; mutter types nothing a key of that
// map does not, so each run of other characters is put on the clipboard and pasted with Ctrl+V
// (which replaces what the clipboard held), and what follows waits until the application has
// taken the text or a bounded time has passed. Events with no running stream to carry them are
// dropped. No monitor can be installed: a Wayland client sees no other client's events.
class MutterEvents final : public EventSystem {
public:
    MutterEvents(MutterDisplays& displays, MutterStreamRegistry& streams, MutterPasteboard& pasteboard);
    ~MutterEvents() override;
    MutterEvents(const MutterEvents&) = delete;
    MutterEvents& operator=(const MutterEvents&) = delete;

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

    // Events waiting to be delivered beyond which text is dropped.
    static constexpr std::size_t kMaxQueued = 32768;

private:
    CGEvent make(const std::optional<CGEventSource>& source, CGEventType type);
    void deliverAll();
    void deliver(const CGEvent& event, CGEventType type);
    void move(Point location);
    void button(CGEventType type, const CGEvent& event);
    void scroll(const CGEvent& event);
    void flags(std::uint64_t flags);
    void key(const CGEvent& event, bool down);
    // Presses the modifiers `flags` names that are not held; they are released in reverse.
    std::vector<std::uint16_t> holdTransient(MutterSession& session, std::uint64_t flags);
    void releaseTransient(MutterSession& session, const std::vector<std::uint16_t>& keys);
    void typeText(const std::u16string& text);
    // One user-perceived character: typed when keys type all its code points, else added to the run.
    void typeCharacter(std::string_view character);
    void paste();
    const KeymapStrokes* strokes();

    MutterDisplays& displays_;
    MutterStreamRegistry& streams_;
    MutterPasteboard& pasteboard_;
    std::mutex lock_;
    Point pointer_;
    std::uint32_t buttons_ = 0;

    // The delivery thread's own.
    std::uint64_t modifiers_ = 0;
    std::string run_;
    PasteWaits pasteWaits_;
    WaylandKeymap keymap_;
    std::unique_ptr<KeymapStrokes> strokes_;
    std::uint64_t strokesGeneration_ = 0;

    std::mutex queueLock_;
    std::condition_variable queued_;
    std::deque<std::pair<CGEvent, CGEventType>> queue_;
    bool stopping_ = false;
    bool overflowing_ = false;
    std::thread thread_;
};

} // namespace platform
