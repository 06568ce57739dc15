#include "Platform/X11/X11Overlays.h"

#include "Platform/Desktop/OverlayRenderer.h"
#include "Platform/X11/GlobalOrigin.h"

#include <xcb/randr.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace platform {

using namespace std::chrono_literals;

namespace {

std::uint8_t channel(double value) { return std::uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255)); }

std::uint32_t pixelOf(const Color& c) {
    return std::uint32_t(channel(c.red)) << 16 | std::uint32_t(channel(c.green)) << 8 | channel(c.blue);
}

} // namespace

X11Overlays::X11Overlays(std::shared_ptr<XConnection> connection) : connection_(std::move(connection)) {
    if (!connection_) return;
    if (connection_->hasExtension(&xcb_randr_id))
        hasRandr_ = connection_->reply<xcb_randr_query_version_reply_t>(
                        xcb_randr_query_version(connection_->get(), 1, 5)) != nullptr;
    watcher_ = XEventThread::start(
        connection_,
        [this](const xcb_generic_event_t& event) {
            if ((event.response_type & 0x7F) != XCB_VISIBILITY_NOTIFY) return;
            const auto& visibility = reinterpret_cast<const xcb_visibility_notify_event_t&>(event);
            if (visibility.state != XCB_VISIBILITY_UNOBSCURED) raiseCovered(visibility.window);
        },
        nullptr, 1000ms);
}

X11Overlays::~X11Overlays() {
    watcher_.reset();
    std::lock_guard guard(lock_);
    if (!connection_) return;
    for (auto& [id, shown] : shown_) xcb_destroy_window(connection_->get(), shown.window);
    connection_->flush();
}

void X11Overlays::raiseCovered(xcb_window_t window) {
    std::lock_guard guard(lock_);
    const bool ours = std::any_of(shown_.begin(), shown_.end(), [&](auto& entry) { return entry.second.window == window; });
    if (!ours) return;
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_->get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    connection_->flush();
}

void X11Overlays::paint(xcb_window_t window, const OverlayWindow& description, std::uint16_t width,
                        std::uint16_t height) {
    const auto renderer = overlayRenderer();
    if (!renderer) return;
    const auto image = renderer(description);
    if (!image || image->width != width || image->height != height ||
        image->rgba.size() != std::size_t(width) * height * 4)
        return;
    auto* c = connection_->get();
    const auto& screen = connection_->screen();
    if (screen.root_depth != 24 && screen.root_depth != 32) return;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen.root_depth, pixmap, window, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // The server keeps 32 bits a pixel for depth 24, blue first.
    const std::size_t rowBytes = std::size_t(width) * 4;
    const std::size_t maxBytes = std::size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
    const std::size_t rowsPerStrip = std::max<std::size_t>(1, maxBytes / rowBytes);
    std::vector<std::uint8_t> strip;
    for (std::size_t top = 0; top < height; top += rowsPerStrip) {
        const std::size_t rows = std::min<std::size_t>(rowsPerStrip, height - top);
        strip.resize(rows * rowBytes);
        const std::uint8_t* from = image->rgba.data() + top * rowBytes;
        for (std::size_t i = 0; i < rows * std::size_t(width); ++i) {
            strip[i * 4 + 0] = from[i * 4 + 2];
            strip[i * 4 + 1] = from[i * 4 + 1];
            strip[i * 4 + 2] = from[i * 4 + 0];
            strip[i * 4 + 3] = 0xFF;
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, std::uint16_t(rows), 0, std::int16_t(top), 0,
                      screen.root_depth, std::uint32_t(strip.size()), strip.data());
    }
    // The server repaints exposed parts from the background itself, with no help from here.
    xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
}

OverlayID X11Overlays::show(const OverlayWindow& description) {
    if (!connection_ || connection_->broken()) return 0;
    const Rect& f = description.frame;
    if (!(f.width() >= 1) || !(f.height() >= 1) || f.width() > 32767 || f.height() > 32767 ||
        !std::isfinite(f.minX()) || !std::isfinite(f.minY()))
        return 0;
    auto* c = connection_->get();
    const Point origin = hasRandr_ ? x11randr::globalOrigin(*connection_) : Point{};
    const auto x = std::int16_t(std::clamp(std::lround(f.minX() + origin.x), -32768L, 32767L));
    const auto y = std::int16_t(std::clamp(std::lround(f.minY() + origin.y), -32768L, 32767L));
    const auto width = std::uint16_t(std::lround(f.width())), height = std::uint16_t(std::lround(f.height()));
    const auto& screen = connection_->screen();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {pixelOf(description.background), 1, XCB_EVENT_MASK_VISIBILITY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen.root, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    // Named and owned like any of the host's windows, so window lists know whose it is.
    static constexpr char title[] = "Ovalis Host";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
    const std::uint32_t pid = std::uint32_t(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    paint(window, description, width, height);
    xcb_map_window(c, window);
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    connection_->flush();
    std::lock_guard guard(lock_);
    const OverlayID id = next_++;
    shown_[id] = {window, Rect(x, y, width, height)};
    return id;
}

void X11Overlays::orderOut(OverlayID overlay) {
    std::lock_guard guard(lock_);
    const auto found = shown_.find(overlay);
    if (found == shown_.end()) return;
    xcb_destroy_window(connection_->get(), found->second.window);
    connection_->flush();
    shown_.erase(found);
}

xcb_window_t X11Overlays::windowOf(OverlayID overlay) {
    std::lock_guard guard(lock_);
    const auto found = shown_.find(overlay);
    return found == shown_.end() ? xcb_window_t(XCB_WINDOW_NONE) : found->second.window;
}

std::optional<DisplayID> X11Overlays::screenOf(OverlayID overlay) {
    Rect frame;
    {
        std::lock_guard guard(lock_);
        const auto found = shown_.find(overlay);
        if (found == shown_.end()) return std::nullopt;
        frame = found->second.rootFrame;
    }
    const Point centre = frame.centre();
    const auto& screen = connection_->screen();
    if (!hasRandr_) return std::nullopt;
    auto monitors = connection_->reply<xcb_randr_get_monitors_reply_t>(
        xcb_randr_get_monitors(connection_->get(), connection_->root(), 1));
    if (!monitors) return std::nullopt;
    bool anyOutput = false;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const auto& m = *it.data;
        const int outputs = xcb_randr_monitor_info_outputs_length(it.data);
        anyOutput |= outputs > 0;
        if (!Rect(m.x, m.y, m.width, m.height).contains(centre)) continue;
        // The server's own monitor of a CRTC is its output's display; a client's is a display itself.
        return outputs > 0 && m.automatic ? DisplayID(xcb_randr_monitor_info_outputs(it.data)[0]) : DisplayID(m.name);
    }
    if (!anyOutput && Rect(0, 0, screen.width_in_pixels, screen.height_in_pixels).contains(centre)) return screen.root;
    return std::nullopt;
}

} // namespace platform
