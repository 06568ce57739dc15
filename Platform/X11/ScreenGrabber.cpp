#include "Platform/X11/ScreenGrabber.h"

#include "Platform/Media/CursorCompositor.h"
#include "Platform/X11/ShmImage.h"
#include "Platform/X11/XConnection.h"

#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Cursor images reach at most this far from their hot spot: a pointer this close to the display
// may draw on it.
constexpr int kCursorReach = 64;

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
        if (region_) xcb_xfixes_destroy_region(connection_->get(), region_);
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
        region_ = xcb_generate_id(c);
        xcb_xfixes_create_region(c, region_, 0, nullptr);
        if (options_.showsCursor)
            xcb_xfixes_select_cursor_input(c, connection_->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    }
    if (connection_->hasExtension(&xcb_damage_id) &&
        connection_->reply<xcb_damage_query_version_reply_t>(xcb_damage_query_version(c, 1, 1))) {
        damageEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
        damage_ = xcb_generate_id(c);
        xcb_damage_create(c, damage_, connection_->root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    randrEvent_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    xcb_randr_select_input(c, connection_->root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
    hasRandr_ = true;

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

void ScreenGrabber::drainEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->get())) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (damage_ && type == damageEvent_ + XCB_DAMAGE_NOTIFY) damaged_ = true;
        else if (region_ && type == xfixesEvent_ + XCB_XFIXES_CURSOR_NOTIFY) cursorShapeChanged_ = true;
        else if (hasRandr_ && (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvent_ + XCB_RANDR_NOTIFY))
            layoutChanged_ = true;
        std::free(event);
    }
}

std::optional<ScreenGrabber::Rows> ScreenGrabber::damagedRows() {
    const Rows all{0, int(rect_.height)};
    if (!damage_) return all; // without DAMAGE, every tick grabs and compares
    if (!damaged_) return std::nullopt;
    damaged_ = false;
    xcb_connection_t* c = connection_->get();
    if (!region_) {
        xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
        return all;
    }
    // Taking the damage re-arms the notification; what was damaged decides whether it is ours.
    xcb_damage_subtract(c, damage_, XCB_NONE, region_);
    auto fetched = connection_->reply<xcb_xfixes_fetch_region_reply_t>(xcb_xfixes_fetch_region(c, region_));
    if (!fetched) return all;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(fetched.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(fetched.get());
    std::optional<Rows> rows;
    for (int i = 0; i < count; ++i) {
        if (!intersects(rect_, rects[i])) continue;
        const int first = std::max(0, rects[i].y - rect_.y);
        const int last = std::min(int(rect_.height), rects[i].y + rects[i].height - rect_.y);
        rows = rows ? Rows{std::min(rows->first, first), std::max(rows->last, last)} : Rows{first, last};
    }
    return rows;
}

bool ScreenGrabber::pointerChanged() {
    if (!options_.showsCursor) return false;
    auto pointer = connection_->reply<xcb_query_pointer_reply_t>(xcb_query_pointer(connection_->get(), connection_->root()));
    if (!pointer) return false;
    const std::pair<int, int> now{pointer->root_x, pointer->root_y};
    const bool shape = std::exchange(cursorShapeChanged_, false);
    const bool moved = pointer_ != now;
    const bool wasNear = pointer_ && near(rect_, pointer_->first, pointer_->second);
    pointer_ = now;
    const bool isNear = near(rect_, now.first, now.second);
    return (moved && (wasNear || isNear)) || (shape && isNear);
}

ScreenGrabber::Result ScreenGrabber::tick(std::chrono::steady_clock::time_point now) {
    drainEvents();
    if (connection_->broken()) return {Outcome::lost, nullptr};
    // Monitors come and go without a notification: the layout is read again now and then.
    if (now - layoutRead_ >= options_.forcedGrabInterval) layoutChanged_ = true;
    if (std::exchange(layoutChanged_, false)) {
        layoutRead_ = now;
        auto layout = RandrLayout::read(*connection_);
        if (!layout) return {connection_->broken() ? Outcome::lost : Outcome::unchanged, nullptr};
        const RandrDisplay* shown = layout->find(options_.display);
        if (!shown) return {Outcome::gone, nullptr};
        if (!(shown->rect == rect_) && !resize(shown->rect)) return {Outcome::lost, nullptr};
    }
    // Both are asked every tick: each re-arms what it watches.
    const auto rows = damagedRows();
    const bool pointer = pointerChanged();
    if (connection_->broken()) return {Outcome::lost, nullptr};
    if (damage_ && rows) {
        if (!pendingRows_) pendingRows_ = *rows;
        pendingRows_ = Rows{std::min(pendingRows_->first, rows->first), std::max(pendingRows_->last, rows->last)};
    }
    if (damage_ && pointer) pendingPointer_ = true;
    const bool pending = pendingRows_ || pendingPointer_;

    const bool forced = !damage_ || (!first_ && !pending && now - lastGrab_ >= options_.forcedGrabInterval);
    if (!first_ && !pending && !forced) return {Outcome::unchanged, nullptr};
    PixelBufferRef picture = converter_->takePicture();
    if (!picture) return {pending || first_ ? Outcome::busy : Outcome::unchanged, nullptr};

    // A whole grab goes into the other buffer, to compare; damaged rows are grabbed in place into
    // the current one, which always holds the whole display as last seen; a moved pointer needs
    // no grab at all, since it is blended in afterwards.
    const auto grabbed = std::chrono::steady_clock::now();
    const bool whole = first_ || forced;
    ShmImage& image = *images_[whole ? current_ ^ 1 : current_];
    bool took = true;
    if (whole) {
        took = image.grab(rect_);
    } else if (pendingRows_ && pendingRows_->last > pendingRows_->first) {
        const RootRect band{rect_.x, rect_.y + pendingRows_->first, rect_.width,
                            std::uint32_t(pendingRows_->last - pendingRows_->first)};
        took = image.grab(band, std::size_t(pendingRows_->first) * rect_.width * 4);
    }
    if (!took) {
        // Refused while the display reaches out of the root, as in the middle of a
        // reconfiguration; the layout is read again on its notification or within the second.
        if (connection_->broken()) return {Outcome::lost, nullptr};
        return {Outcome::unchanged, nullptr};
    }
    if (whole || pendingRows_) lastGrab_ = now;
    if (whole && !first_ && !pointer &&
        std::memcmp(image.pixels(), images_[current_]->pixels(), std::size_t(rect_.width) * rect_.height * 4) == 0)
        return {Outcome::unchanged, nullptr};
    if (whole) current_ ^= 1;
    first_ = false;
    pendingRows_.reset();
    pendingPointer_ = false;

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
    if (!region_) return;
    auto cursor = connection_->reply<xcb_xfixes_get_cursor_image_reply_t>(xcb_xfixes_get_cursor_image(connection_->get()));
    if (!cursor || cursor->width == 0 || cursor->height == 0) return;
    const int x = cursor->x - rect_.x, y = cursor->y - rect_.y;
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
    const CursorImage shape{xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), cursor->width, cursor->height,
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
