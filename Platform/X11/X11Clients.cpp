#include "Platform/X11/X11Clients.h"

#include "Platform/X11/GlobalOrigin.h"

#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

constexpr std::uint32_t sourcePager = 2;
constexpr std::uint32_t stateRemove = 0, stateAdd = 1;
constexpr std::uint32_t iconicState = 3;
constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
// 16 MB of icons at most; a client's property is untrusted.
constexpr std::uint32_t maxIconLongs = 1u << 22;
constexpr std::uint32_t maxIconSide = 4096;

std::string latin1ToUtf8(const char* data, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

template <class T>
std::vector<T> values(const xcb_get_property_reply_t* reply, std::uint8_t format) {
    if (reply == nullptr || reply->format != format) return {};
    const auto* data = static_cast<const T*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / int(sizeof(T));
    return {data, data + std::max(count, 0)};
}

} // namespace

X11Clients::X11Clients(std::shared_ptr<XConnection> connection) : connection_(std::move(connection)) {
    auto* c = connection_->get();
    if (connection_->hasExtension(&xcb_res_id)) {
        hasResource_ = connection_->reply<xcb_res_query_version_reply_t>(xcb_res_query_version(c, 1, 2)) != nullptr;
    }
    if (connection_->hasExtension(&xcb_randr_id)) {
        hasRandr_ = connection_->reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(c, 1, 5)) != nullptr;
    }
}

std::vector<std::uint32_t> X11Clients::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                 std::uint32_t maxLength, Deadline deadline) {
    if (property == XCB_ATOM_NONE) return {};
    auto reply = connection_->reply<xcb_get_property_reply_t>(
        xcb_get_property(connection_->get(), 0, window, property, type, 0, maxLength), deadline);
    return values<std::uint32_t>(reply.get(), 32);
}

std::vector<xcb_window_t> X11Clients::windowList(const char* property, Deadline deadline) {
    return cardinals(connection_->root(), connection_->atom(property), XCB_ATOM_WINDOW, 1u << 16, deadline);
}

std::vector<xcb_window_t> X11Clients::clientList(Deadline deadline) { return windowList("_NET_CLIENT_LIST", deadline); }

std::vector<xcb_window_t> X11Clients::stacking(Deadline deadline) {
    auto list = windowList("_NET_CLIENT_LIST_STACKING", deadline);
    std::reverse(list.begin(), list.end());
    return list;
}

xcb_window_t X11Clients::activeWindow(Deadline deadline) {
    const auto list = windowList("_NET_ACTIVE_WINDOW", deadline);
    return list.empty() ? xcb_window_t(XCB_WINDOW_NONE) : list.front();
}

Pid X11Clients::serverPid(xcb_window_t window, Deadline deadline) {
    if (!hasResource_) return 0;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto reply = connection_->reply<xcb_res_query_client_ids_reply_t>(
        xcb_res_query_client_ids(connection_->get(), 1, &spec), deadline);
    if (!reply) return 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 || it.data->length < 4) continue;
        return static_cast<Pid>(*xcb_res_client_id_value_value(it.data));
    }
    return 0;
}

Pid X11Clients::pidOf(xcb_window_t window, Deadline deadline) {
    {
        std::lock_guard guard(lock_);
        if (auto found = pids_.find(window); found != pids_.end()) return found->second;
    }
    Pid pid = 0;
    const auto own = cardinals(window, connection_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1, deadline);
    if (!own.empty() && own.front() > 0 && own.front() < 0x7FFFFFFF) pid = static_cast<Pid>(own.front());
    // A client that does not say (xeyes) is known to the server by its connection.
    if (pid == 0) pid = serverPid(window, deadline);
    if (pid != 0) {
        std::lock_guard guard(lock_);
        pids_[window] = pid;
    }
    return pid;
}

void X11Clients::forgetOthers(const std::vector<xcb_window_t>& alive) {
    std::lock_guard guard(lock_);
    std::erase_if(pids_, [&](const auto& entry) {
        return std::find(alive.begin(), alive.end(), entry.first) == alive.end();
    });
}

std::vector<ClientFacts> X11Clients::facts(const std::vector<xcb_window_t>& windows, Deadline deadline) {
    auto* c = connection_->get();
    const xcb_atom_t stateAtom = connection_->atom("_NET_WM_STATE"), typeAtom = connection_->atom("_NET_WM_WINDOW_TYPE"),
                     desktopAtom = connection_->atom("_NET_WM_DESKTOP");
    const xcb_atom_t hidden = connection_->atom("_NET_WM_STATE_HIDDEN"),
                     fullScreen = connection_->atom("_NET_WM_STATE_FULLSCREEN"),
                     above = connection_->atom("_NET_WM_STATE_ABOVE"),
                     skipTaskbar = connection_->atom("_NET_WM_STATE_SKIP_TASKBAR"),
                     normal = connection_->atom("_NET_WM_WINDOW_TYPE_NORMAL"),
                     dialog = connection_->atom("_NET_WM_WINDOW_TYPE_DIALOG"),
                     dock = connection_->atom("_NET_WM_WINDOW_TYPE_DOCK"),
                     desktop = connection_->atom("_NET_WM_WINDOW_TYPE_DESKTOP"),
                     utility = connection_->atom("_NET_WM_WINDOW_TYPE_UTILITY");
    const auto current = cardinals(connection_->root(), connection_->atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 1,
                                   deadline);

    struct Cookies {
        xcb_get_property_cookie_t state, type, wmClass, desktop, transient;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(windows.size());
    for (auto w : windows)
        cookies.push_back({xcb_get_property(c, 0, w, stateAtom, XCB_ATOM_ATOM, 0, 64),
                           xcb_get_property(c, 0, w, typeAtom, XCB_ATOM_ATOM, 0, 64),
                           xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                           xcb_get_property(c, 0, w, desktopAtom, XCB_ATOM_CARDINAL, 0, 1),
                           xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1)});

    std::vector<ClientFacts> out;
    out.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        ClientFacts f;
        f.window = windows[i];
        auto state = connection_->reply<xcb_get_property_reply_t>(cookies[i].state, deadline);
        auto type = connection_->reply<xcb_get_property_reply_t>(cookies[i].type, deadline);
        auto wmClass = connection_->reply<xcb_get_property_reply_t>(cookies[i].wmClass, deadline);
        auto onDesktop = connection_->reply<xcb_get_property_reply_t>(cookies[i].desktop, deadline);
        auto transient = connection_->reply<xcb_get_property_reply_t>(cookies[i].transient, deadline);
        for (auto atom : values<xcb_atom_t>(state.get(), 32)) {
            f.hidden |= atom == hidden;
            f.fullScreen |= atom == fullScreen;
            f.above |= atom == above;
            f.skipTaskbar |= atom == skipTaskbar;
        }
        const auto types = values<xcb_atom_t>(type.get(), 32);
        // The first type the window manager knows is the window's; without one, a transient
        // window is a dialog and any other a normal window.
        if (types.empty()) {
            (values<xcb_window_t>(transient.get(), 32).empty() ? f.normal : f.dialog) = true;
        } else {
            const auto t = types.front();
            f.normal = t == normal;
            f.dialog = t == dialog;
            f.dock = t == dock;
            f.desktop = t == desktop;
            f.utility = t == utility;
        }
        if (wmClass && wmClass->format == 8) {
            const auto* text = static_cast<const char*>(xcb_get_property_value(wmClass.get()));
            const auto length = static_cast<std::size_t>(xcb_get_property_value_length(wmClass.get()));
            const std::string both(text, length);
            const auto split = both.find('\0');
            f.wmInstance = both.substr(0, split);
            if (split != std::string::npos) {
                f.wmClass = both.substr(split + 1);
                if (const auto end = f.wmClass.find('\0'); end != std::string::npos) f.wmClass.resize(end);
            }
        }
        const auto desktops = values<std::uint32_t>(onDesktop.get(), 32);
        if (!desktops.empty() && !current.empty())
            f.onCurrentDesktop = desktops.front() == allDesktops || desktops.front() == current.front();
        out.push_back(std::move(f));
    }
    for (auto& f : out) f.pid = pidOf(f.window, deadline);
    return out;
}

Point X11Clients::globalOrigin(Deadline deadline) {
    return hasRandr_ ? x11randr::globalOrigin(*connection_, deadline) : Point{};
}

std::optional<Rect> X11Clients::frame(xcb_window_t window, Deadline deadline) {
    return frame(window, globalOrigin(deadline), deadline);
}

std::optional<Rect> X11Clients::frame(xcb_window_t window, Point origin, Deadline deadline) {
    auto* c = connection_->get();
    const auto geometryCookie = xcb_get_geometry(c, window);
    const auto placeCookie = xcb_translate_coordinates(c, window, connection_->root(), 0, 0);
    const auto extentsCookie = xcb_get_property(c, 0, window, connection_->atom("_NET_FRAME_EXTENTS"),
                                                XCB_ATOM_CARDINAL, 0, 4);
    auto geometry = connection_->reply<xcb_get_geometry_reply_t>(geometryCookie, deadline);
    auto place = connection_->reply<xcb_translate_coordinates_reply_t>(placeCookie, deadline);
    auto extentsReply = connection_->reply<xcb_get_property_reply_t>(extentsCookie, deadline);
    if (!geometry || !place) return std::nullopt;
    auto extents = values<std::uint32_t>(extentsReply.get(), 32);
    if (extents.size() != 4) extents = {0, 0, 0, 0};
    const double left = extents[0], right = extents[1], top = extents[2], bottom = extents[3];
    return Rect{place->dst_x - left - origin.x, place->dst_y - top - origin.y, geometry->width + left + right,
                geometry->height + top + bottom};
}

std::optional<std::string> X11Clients::title(xcb_window_t window, Deadline deadline) {
    auto* c = connection_->get();
    const auto utf8 = connection_->atom("UTF8_STRING");
    const auto modern = xcb_get_property(c, 0, window, connection_->atom("_NET_WM_NAME"), utf8, 0, 1024);
    const auto legacy = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    auto name = connection_->reply<xcb_get_property_reply_t>(modern, deadline);
    auto old = connection_->reply<xcb_get_property_reply_t>(legacy, deadline);
    auto text = [](const xcb_get_property_reply_t& r) {
        return std::string(static_cast<const char*>(xcb_get_property_value(&r)),
                           static_cast<std::size_t>(xcb_get_property_value_length(&r)));
    };
    if (name && name->format == 8 && name->type == utf8) return text(*name);
    if (!old || old->format != 8) return std::nullopt;
    if (old->type == utf8) return text(*old);
    const auto raw = text(*old);
    return latin1ToUtf8(raw.data(), raw.size());
}

std::optional<IconImage> X11Clients::largestIcon(xcb_window_t window, Deadline deadline) {
    const auto data = cardinals(window, connection_->atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, maxIconLongs, deadline);
    std::size_t best = 0, bestArea = 0;
    bool found = false;
    // Each icon is width, height, then width x height ARGB pixels.
    for (std::size_t at = 0; at + 2 <= data.size();) {
        const std::uint32_t w = data[at], h = data[at + 1];
        if (w == 0 || h == 0 || w > maxIconSide || h > maxIconSide) break;
        const std::size_t area = std::size_t(w) * h;
        if (data.size() - at - 2 < area) break;
        if (area > bestArea) {
            best = at;
            bestArea = area;
            found = true;
        }
        at += 2 + area;
    }
    if (!found) return std::nullopt;
    IconImage icon;
    icon.width = int(data[best]);
    icon.height = int(data[best + 1]);
    icon.rgba.resize(bestArea * 4);
    for (std::size_t i = 0; i < bestArea; ++i) {
        const std::uint32_t argb = data[best + 2 + i];
        icon.rgba[i * 4 + 0] = std::uint8_t(argb >> 16);
        icon.rgba[i * 4 + 1] = std::uint8_t(argb >> 8);
        icon.rgba[i * 4 + 2] = std::uint8_t(argb);
        icon.rgba[i * 4 + 3] = std::uint8_t(argb >> 24);
    }
    return icon;
}

bool X11Clients::sendToRoot(xcb_window_t window, const char* type, std::array<std::uint32_t, 5> data) {
    const xcb_atom_t atom = connection_->atom(type);
    if (atom == XCB_ATOM_NONE) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom;
    std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
    xcb_send_event(connection_->get(), 0, connection_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    return connection_->flush();
}

bool X11Clients::activate(xcb_window_t window) {
    return sendToRoot(window, "_NET_ACTIVE_WINDOW", {sourcePager, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0});
}

bool X11Clients::moveResizeFrame(xcb_window_t window, std::optional<Point> origin, std::optional<Size> size,
                                 Deadline deadline) {
    constexpr std::uint32_t northWest = 1;
    std::uint32_t flags = northWest | (sourcePager << 12);
    std::array<std::uint32_t, 5> data{};
    if (origin) {
        // With north-west gravity the position is the frame's own top-left corner.
        const Point root = globalOrigin(deadline);
        flags |= (1u << 8) | (1u << 9);
        data[1] = std::uint32_t(std::int32_t(std::lround(origin->x + root.x)));
        data[2] = std::uint32_t(std::int32_t(std::lround(origin->y + root.y)));
    }
    if (size) {
        // The size asked for is the client's: the frame less its decoration.
        auto extents = cardinals(window, connection_->atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4, deadline);
        if (extents.size() != 4) extents = {0, 0, 0, 0};
        const double w = size->width - extents[0] - extents[1], h = size->height - extents[2] - extents[3];
        if (!(w >= 1) || !(h >= 1) || w > 65535 || h > 65535) return false;
        flags |= (1u << 10) | (1u << 11);
        data[3] = std::uint32_t(std::lround(w));
        data[4] = std::uint32_t(std::lround(h));
    }
    data[0] = flags;
    return sendToRoot(window, "_NET_MOVERESIZE_WINDOW", data);
}

bool X11Clients::setFullScreen(xcb_window_t window, bool on) {
    const xcb_atom_t fullScreen = connection_->atom("_NET_WM_STATE_FULLSCREEN");
    return sendToRoot(window, "_NET_WM_STATE", {on ? stateAdd : stateRemove, fullScreen, 0, sourcePager, 0});
}

bool X11Clients::iconify(xcb_window_t window) { return sendToRoot(window, "WM_CHANGE_STATE", {iconicState, 0, 0, 0, 0}); }

} // namespace platform
