#include "Platform/X11/ScreenGrabber.h"

#include "Platform/Media/CursorCompositor.h"
#include "Platform/X11/ShmImage.h"
#include "Platform/X11/XConnection.h"

#include <xcb/randr.h>
#include <xcb/xinput.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Cursor images reach at most this far from their hot spot: a pointer this close to the display
// may draw on it.
constexpr int kCursorReach = 64;
// How often the pointer is asked while no event says it moved: a warp (XWarpPointer) raises no
// raw motion.
constexpr std::chrono::milliseconds kPointerLook{100};
// How late a tick may wake for the end of an interval and still count as on time.
constexpr std::chrono::milliseconds kWakeSlack{1};

bool intersects(const RootRect& a, const xcb_rectangle_t& b) {
    return b.x < a.x + std::int64_t(a.width) && a.x < b.x + std::int64_t(b.width) &&
           b.y < a.y + std::int64_t(a.height) && a.y < b.y + std::int64_t(b.height);
}

bool near(const RootRect& rect, int x, int y) {
    return x >= rect.x - kCursorReach && x < rect.x + std::int64_t(rect.width) + kCursorReach &&
           y >= rect.y - kCursorReach && y < rect.y + std::int64_t(rect.height) + kCursorReach;
}

StreamError failure(std::int64_t code, std::string message) { return StreamError(code, std::move(message)); }

} // namespace

ScreenGrabber::ScreenGrabber(const Options& options) : options_(options) {}

ScreenGrabber::~ScreenGrabber() {
    images_[0].reset();
    images_[1].reset();
    if (connection_ && !connection_->broken()) {
        if (damage_) xcb_damage_destroy(connection_->get(), damage_);
        connection_->flush();
    }
}

std::unique_ptr<ScreenGrabber> ScreenGrabber::open(const std::string& display, const Options& options,
                                                   StreamError& error) {
    std::unique_ptr<ScreenGrabber> grabber(new ScreenGrabber(options));
    if (!grabber->setUp(display, error)) return nullptr;
    return grabber;
}

bool ScreenGrabber::setUp(const std::string& display, StreamError& error) {
    using namespace stream_error_code;
    std::string why;
    connection_ = XConnection::open(display, &why);
    if (!connection_) {
        error = failure(failedToStart, "The X display cannot be reached: " + why + ".");
        return false;
    }
    xcb_connection_t* c = connection_->get();
    if (!x11randr::prepare(*connection_)) {
        error = failure(failedToStart, "The X server has no RandR 1.2.");
        return false;
    }
    auto layout = RandrLayout::read(*connection_);
    const RandrDisplay* shown = layout ? layout->find(options_.display) : nullptr;
    if (!shown) {
        error = failure(noCaptureSource, "The display to capture is not available.");
        return false;
    }

    // 32-bit pixels at the root's depth, which is what the converter reads.
    bool thirtyTwo = false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == connection_->screen().root_depth) thirtyTwo = it.data->bits_per_pixel == 32;
    if (!thirtyTwo || connection_->screen().root_depth < 24) {
        error = failure(failedToStart, "The X screen's pixels are not 24-bit colour.");
        return false;
    }
    if (!connection_->hasExtension(&xcb_shm_id) ||
        !connection_->reply<xcb_shm_query_version_reply_t>(xcb_shm_query_version(c))) {
        error = failure(failedToStart, "The X server cannot share memory with the host (MIT-SHM).");
        return false;
    }

    // Changes are told as events on this connection; each extension must be told our version first.
    if (connection_->hasExtension(&xcb_xfixes_id) &&
        connection_->reply<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version(c, 4, 0))) {
        xfixesEvent_ = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
        hasXfixes_ = true;
        if (options_.showsCursor)
            xcb_xfixes_select_cursor_input(c, connection_->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    }
    if (connection_->hasExtension(&xcb_damage_id) &&
        connection_->reply<xcb_damage_query_version_reply_t>(xcb_damage_query_version(c, 1, 1))) {
        damageEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
        damage_ = xcb_generate_id(c);
        // Every damaged rectangle as an event of its own: the rows to grab are known without asking.
        xcb_damage_create(c, damage_, connection_->root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    }
    randrEvent_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    xcb_randr_select_input(c, connection_->root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
    hasRandr_ = true;
    if (options_.showsCursor) selectPointerMotion();

    converter_ = std::make_unique<FrameConverter>(int(options_.width), int(options_.height), options_.queueDepth,
                                                  options_.threads);
    if (!resize(shown->rect)) {
        error = failure(failedToStart, "The X server cannot share memory with the host (MIT-SHM).");
        return false;
    }
    if (!connection_->flush() || connection_->broken()) {
        error = failure(failedToStart, "The X server went away.");
        return false;
    }
    return true;
}

bool ScreenGrabber::resize(const RootRect& rect) {
    for (auto& image : images_) {
        image = ShmImage::make(*connection_, rect.width, rect.height);
        if (!image) return false;
    }
    rect_ = rect;
    first_ = true;
    return true;
}

void ScreenGrabber::selectPointerMotion() {
    xcb_connection_t* c = connection_->get();
    if (!connection_->hasExtension(&xcb_input_id)) return;
    auto version = connection_->reply<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version(c, 2, 0));
    if (!version || version->major_version < 2) return;
    // Raw events reach the root whichever window the pointer is over and whoever grabbed it.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_input_xi_select_events(c, connection_->root(), 1, &mask.head);
    xinput_ = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
}

int ScreenGrabber::fileDescriptor() const { return connection_->fileDescriptor(); }

void ScreenGrabber::readEvents() { readEvents(nullptr); }

void ScreenGrabber::readEvents(const Grab* grab) {
    while (xcb_generic_event_t* received = xcb_poll_for_event(connection_->get())) {
        const XReply<xcb_generic_event_t> event(received);
        const std::uint8_t type = event->response_type & 0x7f;
        if (damage_ && type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
            const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(received);
            addDamage(damage->area, grab && grab->covers(*damage, rect_));
        } else if (hasXfixes_ && type == xfixesEvent_ + XCB_XFIXES_CURSOR_NOTIFY) {
            cursorShapeChanged_ = true;
        } else if (hasRandr_ &&
                   (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvent_ + XCB_RANDR_NOTIFY)) {
            layoutChanged_ = true;
        } else if (xinput_ && type == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(received);
            if (generic->extension == xinput_ && generic->event_type == XCB_INPUT_RAW_MOTION) pointerMoved_ = true;
        }
    }
}

bool ScreenGrabber::Grab::covers(const xcb_damage_notify_event_t& damage, const RootRect& rect) const {
    // The event's sequence is that of our last request the server had read when it drew: one
    // before the grab was drawn before it. Sequences are 16 bits in events.
    const std::uint16_t since = std::uint16_t(std::uint16_t(sequence) - damage.sequence);
    if (since == 0 || since >= 0x8000) return false;
    const Rows damaged = rowsOf(damage.area, rect);
    return damaged.first >= rows.first && damaged.last <= rows.last;
}

ScreenGrabber::Rows ScreenGrabber::rowsOf(const xcb_rectangle_t& area, const RootRect& rect) {
    return {std::max(0, area.y - rect.y), std::min(int(rect.height), area.y + area.height - rect.y)};
}

void ScreenGrabber::addDamage(const xcb_rectangle_t& area, bool covered) {
    damageToSubtract_ = true;
    if (covered || !intersects(rect_, area)) return;
    const Rows rows = rowsOf(area, rect_);
    pendingRows_ = pendingRows_ ? Rows{std::min(pendingRows_->first, rows.first), std::max(pendingRows_->last, rows.last)}
                                : rows;
}

bool ScreenGrabber::changeWaiting() const {
    return first_ || pendingRows_ || pendingPointer_ || pointerMoved_ || cursorShapeChanged_ || layoutChanged_;
}

std::chrono::steady_clock::time_point ScreenGrabber::nextTick() const {
    using Duration = std::chrono::steady_clock::duration;
    // A lost server is told by the next tick.
    if (connection_->broken()) return std::chrono::steady_clock::time_point::min();
    if (changeWaiting()) return notBefore_;
    auto look = std::min(layoutRead_, lastGrab_) + options_.forcedGrabInterval;
    // Without DAMAGE every interval is grabbed and compared; without XInput 2 the pointer is asked.
    if (!damage_) look = std::min(look, lastTick_ + options_.minimumInterval);
    if (options_.showsCursor)
        look = std::min(look, lastTick_ + (xinput_ ? Duration(kPointerLook) : options_.minimumInterval));
    return std::max(look, notBefore_);
}

bool ScreenGrabber::pointerChanged(const xcb_query_pointer_reply_t* pointer, bool shapeChanged) {
    if (!options_.showsCursor || !pointer) return false;
    const std::pair<int, int> now{pointer->root_x, pointer->root_y};
    const bool moved = pointer_ != now;
    const bool wasNear = pointer_ && near(rect_, pointer_->first, pointer_->second);
    pointer_ = now;
    const bool isNear = near(rect_, now.first, now.second);
    return (moved && (wasNear || isNear)) || (shapeChanged && isNear);
}

ScreenGrabber::Result ScreenGrabber::tick(std::chrono::steady_clock::time_point now) {
    readEvents();
    if (connection_->broken()) return {Outcome::lost, nullptr};
    lastTick_ = now;
    // Monitors come and go without a notification: the layout is read again now and then.
    if (now - layoutRead_ >= options_.forcedGrabInterval) layoutChanged_ = true;
    if (std::exchange(layoutChanged_, false)) {
        layoutRead_ = now;
        auto layout = RandrLayout::read(*connection_);
        if (!layout) {
            notBefore_ = now + options_.minimumInterval;
            return {connection_->broken() ? Outcome::lost : Outcome::unchanged, nullptr};
        }
        const RandrDisplay* shown = layout->find(options_.display);
        if (!shown) return {Outcome::gone, nullptr};
        if (!(shown->rect == rect_) && !resize(shown->rect)) return {Outcome::lost, nullptr};
    }

    // Every request of the tick goes out before any reply is waited for: one round trip.
    xcb_connection_t* c = connection_->get();
    const auto grabbed = std::chrono::steady_clock::now();
    std::optional<xcb_query_pointer_cookie_t> pointerAsked;
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorAsked;
    const bool shapeChanged = std::exchange(cursorShapeChanged_, false);
    pointerMoved_ = false;
    if (options_.showsCursor) {
        pointerAsked = xcb_query_pointer(c, connection_->root());
        if (hasXfixes_ && (shapeChanged || !cursor_)) cursorAsked = xcb_xfixes_get_cursor_image(c);
    }
    if (std::exchange(damageToSubtract_, false)) xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);

    // A whole grab goes into the other buffer, to compare; damaged rows are grabbed in place into
    // the current one, which always holds the whole display as last seen; a moved pointer needs
    // no grab at all, since it is blended in afterwards.
    const bool rows = pendingRows_.has_value();
    const bool forced = !damage_ || (!first_ && !rows && !pendingPointer_ && now - lastGrab_ >= options_.forcedGrabInterval);
    PixelBufferRef picture = first_ || rows || forced || pendingPointer_ || pointerAsked ? converter_->takePicture() : nullptr;
    const bool whole = first_ || forced;
    ShmImage& image = *images_[whole ? current_ ^ 1 : current_];
    const bool band = !whole && rows && pendingRows_->last > pendingRows_->first;
    const bool grabs = picture && (whole || band);
    const Rows taken = band ? *pendingRows_ : Rows{0, int(rect_.height)};
    const RootRect area{rect_.x, rect_.y + taken.first, rect_.width, std::uint32_t(taken.last - taken.first)};
    std::optional<xcb_shm_get_image_cookie_t> grabAsked;
    if (grabs) grabAsked = image.request(area, std::size_t(taken.first) * rect_.width * 4);

    XReply<xcb_query_pointer_reply_t> pointer;
    if (pointerAsked) pointer = connection_->reply<xcb_query_pointer_reply_t>(*pointerAsked);
    if (cursorAsked) cursor_ = connection_->reply<xcb_xfixes_get_cursor_image_reply_t>(*cursorAsked);
    const bool took = !grabs || (grabAsked && image.collect(*grabAsked, area));
    if (connection_->broken()) return {Outcome::lost, nullptr};
    if (pointerChanged(pointer.get(), shapeChanged)) pendingPointer_ = true;
    const bool pending = pendingRows_ || pendingPointer_;

    if (!first_ && !pending && !forced) return {Outcome::unchanged, nullptr};
    if (!picture) {
        notBefore_ = now + options_.minimumInterval;
        return {pending || first_ ? Outcome::busy : Outcome::unchanged, nullptr};
    }
    if (!took) {
        // Refused while the display reaches out of the root, as in the middle of a
        // reconfiguration; the layout is read again on its notification or within the second.
        notBefore_ = now + options_.minimumInterval;
        return {Outcome::unchanged, nullptr};
    }
    if (grabs) lastGrab_ = now;
    if (whole && !first_ && !pendingPointer_ &&
        std::memcmp(image.pixels(), images_[current_]->pixels(), std::size_t(rect_.width) * rect_.height * 4) == 0)
        return {Outcome::unchanged, nullptr};
    if (whole) current_ ^= 1;
    first_ = false;
    pendingRows_.reset();
    pendingPointer_ = false;
    // A tick woken for the interval's end runs a little after it; counted from the end itself, a
    // screen that changes every interval gets a picture every interval, not one fewer now and then.
    const bool onTime = now >= notBefore_ && now - notBefore_ < kWakeSlack;
    notBefore_ = (onTime ? notBefore_ : now) + options_.minimumInterval;
    // What was drawn before the grab is in it; only later damage asks for another picture.
    if (grabs) {
        const Grab done{grabAsked->sequence, taken};
        readEvents(&done);
    }

    const SourceImage source{image.pixels(), int(rect_.width), int(rect_.height), image.bytesPerRow(),
                             SourcePixelFormat::bgrx};
    bool converted;
    if (options_.showsCursor) {
        blendCursor(image);
        converted = converter_->convert(source, *picture);
        restoreUnderCursor(image);
    } else {
        converted = converter_->convert(source, *picture);
    }
    if (!converted) return {Outcome::unchanged, nullptr};
    return {Outcome::picture, std::move(picture), grabbed};
}

void ScreenGrabber::blendCursor(ShmImage& image) {
    saved_ = {};
    const xcb_xfixes_get_cursor_image_reply_t* cursor = cursor_.get();
    if (!cursor || cursor->width == 0 || cursor->height == 0) return;
    // Where the pointer is now; the image's own position is from when its shape last changed.
    const auto [pointerX, pointerY] = pointer_.value_or(std::pair<int, int>{cursor->x, cursor->y});
    const int x = pointerX - rect_.x, y = pointerY - rect_.y;
    const int left = x - cursor->xhot, top = y - cursor->yhot;
    saved_.x0 = std::clamp(left, 0, int(rect_.width));
    saved_.y0 = std::clamp(top, 0, int(rect_.height));
    saved_.x1 = std::clamp(left + int(cursor->width), 0, int(rect_.width));
    saved_.y1 = std::clamp(top + int(cursor->height), 0, int(rect_.height));
    if (saved_.x1 <= saved_.x0 || saved_.y1 <= saved_.y0) return;
    // The grab buffer must stay as the screen is, for the next forced grab's comparison.
    const std::size_t rowBytes = std::size_t(saved_.x1 - saved_.x0) * 4;
    underCursor_.resize(rowBytes * std::size_t(saved_.y1 - saved_.y0));
    for (int row = saved_.y0; row < saved_.y1; ++row)
        std::memcpy(&underCursor_[std::size_t(row - saved_.y0) * rowBytes],
                    image.pixels() + std::size_t(row) * image.bytesPerRow() + std::size_t(saved_.x0) * 4, rowBytes);
    // XFIXES hands each pixel in a 32-bit CARD32, premultiplied ARGB.
    const CursorImage shape{xcb_xfixes_get_cursor_image_cursor_image(cursor), cursor->width, cursor->height,
                            cursor->xhot, cursor->yhot};
    compositeCursor(image.pixels(), int(rect_.width), int(rect_.height), image.bytesPerRow(), shape, x, y);
}

void ScreenGrabber::restoreUnderCursor(ShmImage& image) {
    if (saved_.x1 <= saved_.x0 || saved_.y1 <= saved_.y0) return;
    const std::size_t rowBytes = std::size_t(saved_.x1 - saved_.x0) * 4;
    for (int row = saved_.y0; row < saved_.y1; ++row)
        std::memcpy(image.pixels() + std::size_t(row) * image.bytesPerRow() + std::size_t(saved_.x0) * 4,
                    &underCursor_[std::size_t(row - saved_.y0) * rowBytes], rowBytes);
    saved_ = {};
}

} // namespace platform
