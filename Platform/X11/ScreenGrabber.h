#pragma once

#include "Platform/Desktop/Displays.h"
#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Media/FrameConverter.h"
#include "Platform/X11/RandrLayout.h"
#include "Platform/X11/XConnection.h"

#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ShmImage;

// Pictures of one display of an X screen, on a connection of its own. Changes arrive as events:
// DAMAGE's raw rectangles name the damaged rows, XInput 2's raw motion a pointer that may have
// moved, XFIXES a new cursor image, RandR a new layout; the capture thread sleeps on them and asks
// nextTick() when to tick. A tick sends the pointer query, the cursor image when it changed and a
// MIT-SHM grab of the damaged rows of the display's rectangle (none for the pointer alone) at once
// and then reads their replies, one round trip; the cached cursor is blended in at the pointer and
// the whole is scaled and converted to an NV12 picture from a pool as deep as the stream's queue.
// At least once a second the display is grabbed whole anyway, because DAMAGE goes quiet on some
// drivers, and that grab becomes a picture only when it differs from the last one. Not
// thread-safe: one thread ticks it.
class ScreenGrabber {
public:
    struct Options {
        DisplayID display = 0;
        // The pictures' size; the display is scaled to it.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::size_t queueDepth = 3;
        bool showsCursor = true;
        // Conversion threads; 0 picks FrameConverter::defaultThreads().
        int threads = 0;
        std::chrono::milliseconds forcedGrabInterval{1000};
        // Pictures at most this often (the stream's minimum frame interval); zero paces none.
        std::chrono::steady_clock::duration minimumInterval{};
    };

    enum class Outcome {
        picture,   // something changed: here is its picture
        unchanged, // nothing to send
        busy,      // the receivers hold every picture of the pool; the change is kept for later
        gone,      // the display is no longer there (noCaptureSource)
        lost,      // the X server went away
    };

    struct Result {
        Outcome outcome = Outcome::unchanged;
        PixelBufferRef picture;
        // When the picture's grab was asked for.
        std::chrono::steady_clock::time_point grabbed{};
    };

    // Nothing, with the error to report, when the display cannot be captured.
    static std::unique_ptr<ScreenGrabber> open(const std::string& display, const Options& options, StreamError& error);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    Result tick(std::chrono::steady_clock::time_point now);

    // Reads the events that have arrived.
    void readEvents();
    // Whether a change waits for its picture; until nextTick() more events change nothing.
    bool changeWaiting() const;
    // When to tick next: at once while a change waits, but not within the minimum interval of the
    // last picture (nor of a tick that found the pool empty); otherwise at the next look made
    // without an event (the forced grab, the layout, a warped pointer), sooner when an event comes.
    std::chrono::steady_clock::time_point nextTick() const;
    // Readable when events arrive.
    int fileDescriptor() const;

    // The captured display's rectangle of the root.
    const RootRect& rect() const { return rect_; }
    XConnection& connection() { return *connection_; }

private:
    explicit ScreenGrabber(const Options& options);
    bool setUp(const std::string& display, StreamError& error);
    bool resize(const RootRect& rect);
    void selectPointerMotion();
    // Rows [first, last) of the display.
    struct Rows {
        int first = 0;
        int last = 0;
    };
    // A grab made, by its request's sequence number, and the rows it took.
    struct Grab {
        unsigned int sequence = 0;
        Rows rows;
        bool covers(const xcb_damage_notify_event_t& damage, const RootRect& rect) const;
    };
    static Rows rowsOf(const xcb_rectangle_t& area, const RootRect& rect);
    void readEvents(const Grab* grab);
    void addDamage(const xcb_rectangle_t& area, bool covered);
    bool pointerChanged(const xcb_query_pointer_reply_t* pointer, bool shapeChanged);
    void blendCursor(ShmImage& image);
    void restoreUnderCursor(ShmImage& image);

    Options options_;
    std::shared_ptr<XConnection> connection_;
    std::unique_ptr<FrameConverter> converter_;
    // Two grab buffers in turn: the one not grabbed into last holds the last picture's pixels,
    // against which a forced grab is compared.
    std::unique_ptr<ShmImage> images_[2];
    int current_ = 0;
    RootRect rect_;
    xcb_damage_damage_t damage_ = 0;
    bool hasXfixes_ = false;
    std::uint8_t damageEvent_ = 0;
    std::uint8_t xfixesEvent_ = 0;
    std::uint8_t randrEvent_ = 0;
    bool hasRandr_ = false;
    // XInput 2's major opcode; zero without it, when the pointer is looked at every interval.
    std::uint8_t xinput_ = 0;

    bool first_ = true;
    // The server's damage region grows until it is subtracted; raw rectangles need no other use of it.
    bool damageToSubtract_ = false;
    bool cursorShapeChanged_ = false;
    bool pointerMoved_ = false;
    bool layoutChanged_ = false;
    // Changes seen but not yet sent: damaged rows, the pointer.
    std::optional<Rows> pendingRows_;
    bool pendingPointer_ = false;
    std::optional<std::pair<int, int>> pointer_;
    XReply<xcb_xfixes_get_cursor_image_reply_t> cursor_;
    std::chrono::steady_clock::time_point lastGrab_{};
    std::chrono::steady_clock::time_point layoutRead_{};
    std::chrono::steady_clock::time_point lastTick_{};
    // No picture before this: the minimum interval after the last one, or after an empty pool.
    std::chrono::steady_clock::time_point notBefore_{};
    // What the cursor was blended over, put back once the picture is made.
    struct Area {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    } saved_;
    std::vector<std::uint8_t> underCursor_;
};

} // namespace platform
