#pragma once

#include "Platform/Desktop/Displays.h"
#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Media/FrameConverter.h"
#include "Platform/X11/RandrLayout.h"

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
class XConnection;

// Pictures of one display of an X screen, on a connection of its own, one tick at a time: DAMAGE
// says whether anything changed on the display, so an unchanged tick costs one pointer query and
// no grab; a change gives a MIT-SHM grab of the damaged rows of the display's rectangle (the
// pointer moving over it, none), the XFIXES cursor is blended in and the whole is scaled and
// converted to an NV12 picture from a pool as deep as the stream's queue. At least once a second
// the display is grabbed whole anyway, because DAMAGE goes quiet on some drivers, and that grab
// becomes a picture only when it differs from the last one. Not thread-safe: one thread ticks it.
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

    // The captured display's rectangle of the root.
    const RootRect& rect() const { return rect_; }
    XConnection& connection() { return *connection_; }

private:
    explicit ScreenGrabber(const Options& options);
    bool setUp(const std::string& display, StreamError& error);
    bool resize(const RootRect& rect);
    void drainEvents();
    // Rows [first, last) of the display.
    struct Rows {
        int first = 0;
        int last = 0;
    };
    // The rows of the display damaged since the last look; none when nothing of it was.
    std::optional<Rows> damagedRows();
    bool pointerChanged();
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
    xcb_xfixes_region_t region_ = 0;
    std::uint8_t damageEvent_ = 0;
    std::uint8_t xfixesEvent_ = 0;
    std::uint8_t randrEvent_ = 0;
    bool hasRandr_ = false;

    bool first_ = true;
    bool damaged_ = false;
    bool cursorShapeChanged_ = false;
    bool layoutChanged_ = false;
    // Changes seen but not yet sent (the pool was empty): damaged rows, the pointer.
    std::optional<Rows> pendingRows_;
    bool pendingPointer_ = false;
    std::optional<std::pair<int, int>> pointer_;
    std::chrono::steady_clock::time_point lastGrab_{};
    std::chrono::steady_clock::time_point layoutRead_{};
    // What the cursor was blended over, put back once the picture is made.
    struct Area {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    } saved_;
    std::vector<std::uint8_t> underCursor_;
};

} // namespace platform
