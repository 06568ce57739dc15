#pragma once

#include "LyntKit/Common/Geometry.h"
#include "LyntKit/Wire/InputTypes.h"
#include "Platform/Desktop/Events.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace host {

// Marks every event the host posts (source user-data field), so that Move Here can tell the
// host's own input from a person's.
inline constexpr std::int64_t injectedEventMarker = 0x4C594E54; // 'LYNT'

// Turns the device's pointer, button, scroll, key and text input into posted system events.
// One per session; one caller at a time (the session's channel queue). Values from the device
// that are not finite numbers are dropped before any conversion; amounts are clamped to what
// the event fields hold.
class InputInjector {
public:
    InputInjector();

    // The streamed display's bounds in global display coordinates (points).
    lynt::Rect displayBounds{0, 0, 1, 1};

    // A fraction of the picture as a point on the display; 1.0 lands on the last row or column.
    lynt::Point location(lynt::NormalizedPoint point) const;
    void move(lynt::Point to, std::optional<lynt::Point> delta = std::nullopt);
    void moveRelative(float dx, float dy);
    void press(lynt::PointerButton button, bool down, lynt::Modifiers modifiers);
    void scroll(float dx, float dy, lynt::ScrollPhase phase, lynt::MomentumPhase momentum,
                std::optional<lynt::NormalizedPoint> at);
    void key(std::uint16_t usage, bool down, lynt::Modifiers modifiers);

    // Typed text goes out in slices, so that one long text never holds its queue: queueText()
    // adds to what waits, typeSome() types the next slice. What waits is bounded: text beyond
    // maxTypedBytes is dropped, with a log line that counts it.
    static constexpr std::size_t maxTypedBytes = 16384;
    static constexpr std::size_t charactersPerSlice = 64;
    void queueText(std::string_view text);
    // Types up to charactersPerSlice characters; true while more wait.
    bool typeSome();
    bool isTyping() const { return typedUpTo_ < pendingText_.size(); }
    // Drops what waits to be typed.
    void cancelTyping();
    // All of it at once (bounded as above).
    void type(std::string_view text);
    // Releases every button and key the device holds, and the modifiers.
    void releaseAll();

    lynt::Point cursor() const { return cursor_; }
    bool isHoldingButton() const { return !pressedButtons_.empty(); }
    const std::optional<platform::CGEventSource>& source() const { return source_; }
    lynt::Point scrollRemainder() const { return scrollRemainder_; }

    // Posts at the HID event tap with the marker set.
    static void postMarked(platform::CGEvent event);
    // Event flags for modifiers (caps lock and function included).
    static std::uint64_t flags(lynt::Modifiers modifiers);

private:
    struct Press {
        lynt::PointerButton button;
        double time;
        lynt::Point point;
        std::int64_t count;
    };

    std::optional<platform::CGEventSource> source_;
    lynt::Point cursor_;
    std::set<lynt::PointerButton> pressedButtons_;
    std::optional<Press> lastDown_;
    std::set<std::uint16_t> heldKeyCodes_;
    lynt::Point scrollRemainder_;
    lynt::Modifiers keyModifiers_;
    std::string pendingText_; // typed up to typedUpTo_
    std::size_t typedUpTo_ = 0;
};

} // namespace host
