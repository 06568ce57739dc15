#include "Platform/X11/X11VirtualDisplays.h"

#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/SystemLog.h"
#include "Platform/X11/RandrMonitorRequest.h"

#include <xcb/randr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace platform {

using namespace std::chrono_literals;

namespace {

// A display daemon's re-layout sends no event for monitors on every server: look now and then too.
constexpr auto lookInterval = 250ms;
constexpr double pixelsPerMillimetre = 96 / 25.4;

struct MonitorRect {
    xcb_atom_t name = XCB_ATOM_NONE;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

struct ScreenState {
    std::uint32_t width = 0, height = 0;
    std::uint32_t maxWidth = 0, maxHeight = 0;
    std::vector<MonitorRect> monitors;
};

std::optional<ScreenState> readScreen(XConnection& connection) {
    auto* c = connection.get();
    const auto rangeCookie = xcb_randr_get_screen_size_range(c, connection.root());
    const auto monitorsCookie = xcb_randr_get_monitors(c, connection.root(), 1);
    const auto geometryCookie = xcb_get_geometry(c, connection.root());
    auto range = connection.reply<xcb_randr_get_screen_size_range_reply_t>(rangeCookie);
    auto monitors = connection.reply<xcb_randr_get_monitors_reply_t>(monitorsCookie);
    auto geometry = connection.reply<xcb_get_geometry_reply_t>(geometryCookie);
    if (!range || !monitors || !geometry) return std::nullopt;
    ScreenState state{geometry->width, geometry->height, range->max_width, range->max_height, {}};
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it))
        state.monitors.push_back({it.data->name, it.data->x, it.data->y, it.data->width, it.data->height});
    return state;
}

std::uint32_t millimetres(std::uint32_t pixels) { return std::uint32_t(std::lround(pixels / pixelsPerMillimetre)); }

bool refused(const std::string& why) {
    SystemLog(kAppIdentifier, "display").write(SystemLog::Level::error, "virtual display: " + why);
    return false;
}

std::string sizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Whether the server took the request; the refusal, with the server's error, in the log.
bool took(XConnection& connection, xcb_void_cookie_t cookie, const std::string& what) {
    XReply<xcb_generic_error_t> error;
    if (connection.check(cookie, XConnection::kReplyDeadline, &error)) return true;
    return refused(error ? "the X server refused " + what + " (error " + std::to_string(error->error_code) + ")"
                         : "the X server did not answer " + what);
}

bool setScreenSize(XConnection& connection, std::uint32_t width, std::uint32_t height) {
    return took(connection,
                xcb_randr_set_screen_size_checked(connection.get(), connection.root(), std::uint16_t(width),
                                                  std::uint16_t(height), millimetres(width), millimetres(height)),
                "a framebuffer of " + sizeText(width, height));
}

bool setMonitor(XConnection& connection, xcb_atom_t name, std::int32_t x, std::int32_t y, std::uint32_t width,
                std::uint32_t height, Size sizeInMillimeters) {
    xcb_randr_monitor_info_t monitor{};
    monitor.name = name;
    monitor.x = std::int16_t(x);
    monitor.y = std::int16_t(y);
    monitor.width = std::uint16_t(width);
    monitor.height = std::uint16_t(height);
    monitor.width_in_millimeters =
        sizeInMillimeters.width > 0 ? std::uint32_t(sizeInMillimeters.width) : millimetres(width);
    monitor.height_in_millimeters =
        sizeInMillimeters.height > 0 ? std::uint32_t(sizeInMillimeters.height) : millimetres(height);
    return took(connection, x11randr::setMonitor(connection.get(), connection.root(), monitor),
                "a monitor of " + sizeText(width, height) + " at " + std::to_string(x) + ", " + std::to_string(y));
}

// The framebuffer that holds every monitor but `except`, and at least `floor`.
std::pair<std::uint32_t, std::uint32_t> extentWithout(const ScreenState& state, xcb_atom_t except,
                                                      std::pair<std::uint32_t, std::uint32_t> floor) {
    auto [width, height] = floor;
    for (auto& m : state.monitors) {
        if (m.name == except) continue;
        width = std::max<std::uint32_t>(width, std::uint32_t(std::max(0, m.x)) + m.width);
        height = std::max<std::uint32_t>(height, std::uint32_t(std::max(0, m.y)) + m.height);
    }
    return {width, height};
}

// On the watcher's thread: every display whose monitor has gone is terminated, once.
void look(XConnection& connection, VirtualMonitorRegistry& registry) {
    const auto readAfter = registry.stamp();
    const auto state = readScreen(connection);
    if (!state) return;
    std::vector<xcb_atom_t> present;
    for (const auto& monitor : state->monitors) present.push_back(monitor.name);
    registry.lookedAt(present, readAfter);
}

class X11VirtualDisplay : public VirtualDisplay {
public:
    X11VirtualDisplay(std::shared_ptr<XConnection> connection, std::shared_ptr<VirtualMonitorRegistry> registry,
                      xcb_atom_t name, Size millimetres, std::pair<std::uint32_t, std::uint32_t> before,
                      X11VirtualDisplays::MonitorIdentity identity)
        : connection_(std::move(connection)), registry_(std::move(registry)), name_(name), millimetres_(millimetres),
          before_(before), identity_(identity) {}

    ~X11VirtualDisplay() override {
        registry_->remove(name_);
        registry_->tell(name_, std::nullopt);
        auto& c = *connection_;
        (void)c.check(xcb_randr_delete_monitor_checked(c.get(), c.root(), name_));
        if (const auto state = readScreen(c)) {
            // Back to what the desktop had, or what its other monitors need now.
            const bool others = std::any_of(state->monitors.begin(), state->monitors.end(),
                                            [&](const MonitorRect& m) { return m.name != name_; });
            const auto [width, height] = extentWithout(*state, name_, others ? std::pair(1u, 1u) : before_);
            if (width != state->width || height != state->height) (void)setScreenSize(c, width, height);
        }
        c.flush();
    }

    DisplayID displayID() const override { return name_; }

    bool applySettings(const VirtualDisplaySettings& settings) override {
        if (settings.modes.empty()) return false;
        const auto& mode = settings.modes.front();
        if (mode.width == 0 || mode.height == 0 || !(mode.refreshRate >= 0)) return false;
        if (!registry_->isLive(name_)) return false;
        return place(mode.width, mode.height, mode.refreshRate);
    }

    // Puts the monitor at its place (the right of the desktop when it has none yet) at this size.
    bool place(std::uint32_t width, std::uint32_t height, double refreshRate) {
        auto& c = *connection_;
        const auto state = readScreen(c);
        if (!state) return refused("the X server did not tell its screen");
        std::int32_t x = 0, y = 0;
        const auto own = std::find_if(state->monitors.begin(), state->monitors.end(),
                                      [&](const MonitorRect& m) { return m.name == name_; });
        if (own != state->monitors.end()) {
            x = own->x;
            y = own->y;
        } else {
            x = std::int32_t(extentWithout(*state, name_, {state->width, 0}).first);
        }
        const auto [othersWidth, othersHeight] = extentWithout(*state, name_, before_);
        const std::uint32_t neededWidth = std::max<std::uint32_t>(othersWidth, std::uint32_t(x) + width);
        const std::uint32_t neededHeight = std::max<std::uint32_t>(othersHeight, std::uint32_t(y) + height);
        if (neededWidth > state->maxWidth || neededHeight > state->maxHeight)
            return refused("a framebuffer of " + sizeText(neededWidth, neededHeight) + " is beyond the X server's " +
                           sizeText(state->maxWidth, state->maxHeight));
        // Grow before the monitor gets larger, shrink after it got smaller.
        const std::uint32_t growWidth = std::max(neededWidth, state->width), growHeight = std::max(neededHeight, state->height);
        if ((growWidth != state->width || growHeight != state->height) && !setScreenSize(c, growWidth, growHeight))
            return false;
        // Servers refuse a monitor whose name is taken instead of replacing it; the grab keeps
        // the monitor's absence in between from anyone's sight (the watcher's too).
        xcb_grab_server(c.get());
        if (own != state->monitors.end()) (void)c.check(xcb_randr_delete_monitor_checked(c.get(), c.root(), name_));
        const bool set = setMonitor(c, name_, x, y, width, height, millimetres_);
        xcb_ungrab_server(c.get());
        c.flush();
        if (!set) return false;
        if ((neededWidth != growWidth || neededHeight != growHeight) && !setScreenSize(c, neededWidth, neededHeight))
            return false;
        identity_.refreshRate = refreshRate;
        registry_->tell(name_, identity_);
        return true;
    }

private:
    std::shared_ptr<XConnection> connection_;
    std::shared_ptr<VirtualMonitorRegistry> registry_;
    xcb_atom_t name_;
    Size millimetres_;
    std::pair<std::uint32_t, std::uint32_t> before_;
    X11VirtualDisplays::MonitorIdentity identity_;
};

} // namespace

X11VirtualDisplays::X11VirtualDisplays(std::shared_ptr<XConnection> connection, std::shared_ptr<Queue> mainQueue)
    : connection_(std::move(connection)), registry_(std::make_shared<VirtualMonitorRegistry>(std::move(mainQueue))) {
    if (!connection_ || !connection_->hasExtension(&xcb_randr_id)) return;
    auto version = connection_->reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(connection_->get(), 1, 5));
    supported_ = version && (version->major_version > 1 || version->minor_version >= 5);
    if (!supported_) return;
    // The watcher looks on a connection of its own, so a look never waits behind a request.
    auto watching = XConnection::open(connection_->display());
    if (!watching) return;
    (void)watching->reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(watching->get(), 1, 5));
    xcb_randr_select_input(watching->get(), watching->root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
    auto registry = registry_;
    auto* watched = watching.get();
    watcher_ = XEventThread::start(std::move(watching), nullptr, [registry, watched] { look(*watched, *registry); },
                                   lookInterval);
}

X11VirtualDisplays::~X11VirtualDisplays() { watcher_.reset(); }

void X11VirtualDisplays::setIdentityListener(IdentityListener listener) {
    registry_->setIdentityListener(std::move(listener));
}

std::shared_ptr<VirtualDisplay> X11VirtualDisplays::create(const VirtualDisplayDescriptor& descriptor) {
    if (!supported_) return nullptr;
    auto& c = *connection_;
    const auto state = readScreen(c);
    if (!state) return nullptr;
    // The serial number has nowhere else to go: it names the monitor.
    char serial[16];
    std::snprintf(serial, sizeof serial, "-%08X", descriptor.serialNum);
    const std::string name = (descriptor.name.empty() ? std::string("Virtual") : descriptor.name) + serial;
    const xcb_atom_t atom = c.atom(name);
    if (atom == XCB_ATOM_NONE) return nullptr;
    if (registry_->contains(atom)) return nullptr;
    auto display = std::make_shared<X11VirtualDisplay>(
        connection_, registry_, atom, descriptor.sizeInMillimeters, std::pair(state->width, state->height),
        MonitorIdentity{descriptor.vendorID, descriptor.productID, 0});
    // Until settings are applied the display shows a small default mode.
    if (!display->place(defaultWidth, defaultHeight, 0)) return nullptr;
    // Watched only once it is there, so it is not taken for dropped before.
    registry_->add(atom, descriptor.terminationHandler);
    return display;
}

} // namespace platform
