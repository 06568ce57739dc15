#include "Platform/X11/RandrLayout.h"

#include "Platform/X11/XConnection.h"

#include <algorithm>
#include <limits>

namespace platform {

namespace {

// EDID bytes 8-9: the manufacturer's PNP id, big-endian; 10-11: the product code, little-endian.
void readEdid(const std::uint8_t* bytes, std::size_t size, RandrDisplay& display) {
    if (size < 12) return;
    display.vendor = std::uint32_t(bytes[8]) << 8 | bytes[9];
    display.model = std::uint32_t(bytes[11]) << 8 | bytes[10];
}

DisplayMode modeOf(const xcb_randr_mode_info_t& info) {
    return {std::int32_t(info.id), info.width, info.height, info.width, info.height, x11randr::refreshRate(info)};
}

// The monitors a client set: without outputs, areas of the framebuffer that no CRTC scans out;
// over outputs, in place of those outputs' CRTCs. The server's own monitors are the outputs.
struct ClientMonitors {
    std::vector<RandrDisplay> areas;
    std::vector<RandrDisplay> onOutputs;
    // Of each monitor on outputs, the CRTCs it takes.
    std::vector<std::vector<xcb_randr_crtc_t>> crtcs;
};

ClientMonitors clientMonitors(XConnection& connection, xcb_randr_get_monitors_reply_t* monitors,
                              const std::vector<RandrDisplay>& outputs, xcb_randr_output_t primary) {
    ClientMonitors set;
    if (!monitors) return set;
    std::vector<xcb_get_atom_name_cookie_t> names;
    std::vector<xcb_randr_monitor_info_t*> infos;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors); it.rem; xcb_randr_monitor_info_next(&it)) {
        if ((it.data->nOutput != 0 && it.data->automatic) || it.data->width == 0 || it.data->height == 0) continue;
        infos.push_back(it.data);
        names.push_back(xcb_get_atom_name(connection.get(), it.data->name));
    }
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const auto& m = *infos[i];
        RandrDisplay d;
        d.id = m.name;
        d.kind = m.nOutput == 0 ? RandrDisplay::Kind::monitor : RandrDisplay::Kind::monitorOnOutputs;
        if (auto name = connection.reply<xcb_get_atom_name_reply_t>(names[i]))
            d.name.assign(xcb_get_atom_name_name(name.get()), std::size_t(xcb_get_atom_name_name_length(name.get())));
        d.rect = {m.x, m.y, m.width, m.height};
        d.millimetreWidth = m.width_in_millimeters;
        d.millimetreHeight = m.height_in_millimeters;
        d.current = DisplayMode{0, m.width, m.height, m.width, m.height, 0};
        if (m.nOutput == 0) {
            d.modes = {*d.current};
            set.areas.push_back(std::move(d));
            continue;
        }
        const xcb_randr_output_t* on = xcb_randr_monitor_info_outputs(infos[i]);
        d.monitorOutputs.assign(on, on + xcb_randr_monitor_info_outputs_length(infos[i]));
        const RandrDisplay* under = nullptr;
        std::vector<xcb_randr_crtc_t> crtcs;
        for (auto output : d.monitorOutputs)
            for (const auto& o : outputs)
                if (o.output == output) {
                    if (!under) under = &o;
                    crtcs.push_back(o.crtc);
                }
        // None of its outputs was found scanning out.
        if (!under) continue;
        d.primary = std::find(d.monitorOutputs.begin(), d.monitorOutputs.end(), primary) != d.monitorOutputs.end();
        d.output = under->output;
        d.crtc = under->crtc;
        d.mode = under->mode;
        d.rotation = under->rotation;
        d.crtcOutputs = under->crtcOutputs;
        d.crtcRect = under->rect;
        d.vendor = under->vendor;
        d.model = under->model;
        if (under->current) d.current->refreshRate = under->current->refreshRate;
        d.modes = {*d.current};
        set.onOutputs.push_back(std::move(d));
        set.crtcs.push_back(std::move(crtcs));
    }
    return set;
}

// Each monitor on outputs takes the place of the first output whose CRTC it takes; the outputs
// of the CRTCs taken go.
void takePlaces(std::vector<RandrDisplay>& outputs, ClientMonitors& set) {
    if (set.onOutputs.empty()) return;
    std::vector<RandrDisplay> listed;
    std::vector<bool> placed(set.onOutputs.size());
    for (auto& output : outputs) {
        bool taken = false;
        for (std::size_t i = 0; i < set.onOutputs.size(); ++i) {
            const auto& crtcs = set.crtcs[i];
            if (std::find(crtcs.begin(), crtcs.end(), output.crtc) == crtcs.end()) continue;
            taken = true;
            if (!placed[i]) listed.push_back(std::move(set.onOutputs[i]));
            placed[i] = true;
        }
        if (!taken) listed.push_back(std::move(output));
    }
    outputs = std::move(listed);
}

} // namespace

bool x11randr::prepare(XConnection& connection) {
    if (!connection.hasExtension(&xcb_randr_id)) return false;
    auto version = connection.reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(connection.get(), 1, 5));
    return version && (version->major_version > 1 || version->minor_version >= 2);
}

double x11randr::refreshRate(const xcb_randr_mode_info_t& mode) {
    double lines = mode.vtotal;
    if (mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) lines *= 2;
    if (mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) lines /= 2;
    if (mode.htotal == 0 || lines <= 0) return 0;
    return double(mode.dot_clock) / (double(mode.htotal) * lines);
}

std::optional<RandrLayout> RandrLayout::read(XConnection& connection, bool withEdid) {
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = connection.root();
    auto geometryCookie = xcb_get_geometry(c, root);
    auto resourcesCookie = xcb_randr_get_screen_resources_current(c, root);
    auto primaryCookie = xcb_randr_get_output_primary(c, root);
    auto monitorsCookie = xcb_randr_get_monitors(c, root, 1);
    auto geometry = connection.reply<xcb_get_geometry_reply_t>(geometryCookie);
    auto resources = connection.reply<xcb_randr_get_screen_resources_current_reply_t>(resourcesCookie);
    auto primary = connection.reply<xcb_randr_get_output_primary_reply_t>(primaryCookie);
    auto monitors = connection.reply<xcb_randr_get_monitors_reply_t>(monitorsCookie); // none before RandR 1.5
    if (!geometry || !resources) return std::nullopt;

    RandrLayout layout;
    layout.screenWidth_ = geometry->width;
    layout.screenHeight_ = geometry->height;
    const xcb_screen_t& screen = connection.screen();
    layout.screenMillimetreWidth_ = screen.width_in_millimeters;
    layout.screenMillimetreHeight_ = screen.height_in_millimeters;
    layout.timestamp_ = resources->timestamp;
    layout.configTimestamp_ = resources->config_timestamp;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    layout.modeInfos_.assign(modes, modes + xcb_randr_get_screen_resources_current_modes_length(resources.get()));

    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_output_info_cookie_t> outputCookies;
    for (int i = 0; i < outputCount; ++i)
        outputCookies.push_back(xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp));
    std::vector<XReply<xcb_randr_get_output_info_reply_t>> outputInfos;
    for (auto cookie : outputCookies) outputInfos.push_back(connection.reply<xcb_randr_get_output_info_reply_t>(cookie));

    // CRTCs of the outputs that have one, asked together.
    std::vector<xcb_randr_get_crtc_info_cookie_t> crtcCookies(outputInfos.size());
    for (std::size_t i = 0; i < outputInfos.size(); ++i)
        if (outputInfos[i] && outputInfos[i]->crtc != XCB_NONE)
            crtcCookies[i] = xcb_randr_get_crtc_info(c, outputInfos[i]->crtc, resources->config_timestamp);
    const xcb_atom_t edid = withEdid ? connection.atom("EDID") : xcb_atom_t(XCB_ATOM_NONE);
    std::vector<xcb_randr_get_output_property_cookie_t> edidCookies(outputInfos.size());
    for (std::size_t i = 0; i < outputInfos.size(); ++i)
        if (outputInfos[i] && outputInfos[i]->crtc != XCB_NONE && edid != XCB_ATOM_NONE)
            edidCookies[i] = xcb_randr_get_output_property(c, outputs[i], edid, XCB_ATOM_ANY, 0, 64, 0, 0);

    std::vector<RandrDisplay> found;
    for (std::size_t i = 0; i < outputInfos.size(); ++i) {
        const auto& info = outputInfos[i];
        if (!info || info->crtc == XCB_NONE) continue;
        auto crtc = connection.reply<xcb_randr_get_crtc_info_reply_t>(crtcCookies[i]);
        XReply<xcb_randr_get_output_property_reply_t> edidReply;
        if (edid != XCB_ATOM_NONE) edidReply = connection.reply<xcb_randr_get_output_property_reply_t>(edidCookies[i]);
        if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) continue;
        RandrDisplay d;
        d.id = outputs[i];
        d.kind = RandrDisplay::Kind::output;
        d.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                      std::size_t(xcb_randr_get_output_info_name_length(info.get())));
        d.rect = {crtc->x, crtc->y, crtc->width, crtc->height};
        d.primary = primary && primary->output == outputs[i];
        d.output = outputs[i];
        d.crtc = info->crtc;
        d.mode = crtc->mode;
        d.rotation = crtc->rotation;
        const xcb_randr_output_t* on = xcb_randr_get_crtc_info_outputs(crtc.get());
        d.crtcOutputs.assign(on, on + xcb_randr_get_crtc_info_outputs_length(crtc.get()));
        d.millimetreWidth = info->mm_width;
        d.millimetreHeight = info->mm_height;
        if (edidReply && edidReply->format == 8)
            readEdid(xcb_randr_get_output_property_data(edidReply.get()),
                     std::size_t(xcb_randr_get_output_property_data_length(edidReply.get())), d);
        const xcb_randr_mode_t* offered = xcb_randr_get_output_info_modes(info.get());
        for (int m = 0; m < xcb_randr_get_output_info_modes_length(info.get()); ++m)
            if (const auto* mode = layout.modeInfo(offered[m])) d.modes.push_back(modeOf(*mode));
        if (const auto* mode = layout.modeInfo(crtc->mode)) d.current = modeOf(*mode);
        found.push_back(std::move(d));
    }

    ClientMonitors set = clientMonitors(connection, monitors.get(), found, primary ? primary->output : XCB_NONE);
    takePlaces(found, set);
    std::vector<RandrDisplay>& areas = set.areas;

    if (found.empty()) {
        // No CRTC scans out anything: the root is the desktop, less the output-less monitors
        // laid at its right (virtual displays grow the framebuffer to the right).
        RandrDisplay d;
        d.id = root;
        d.kind = RandrDisplay::Kind::root;
        d.name = "Screen";
        std::uint32_t width = layout.screenWidth_;
        for (const auto& area : areas)
            if (area.rect.x > 0) width = std::min(width, std::uint32_t(area.rect.x));
        d.rect = {0, 0, width, layout.screenHeight_};
        d.primary = true;
        d.millimetreWidth = layout.screenMillimetreWidth_;
        d.millimetreHeight = layout.screenMillimetreHeight_;
        d.current = DisplayMode{0, width, layout.screenHeight_, width, layout.screenHeight_, 0};
        d.modes = {*d.current};
        found.push_back(std::move(d));
    }

    // The main display: the primary output or the monitor on it, else the first of those.
    auto main = std::find_if(found.begin(), found.end(), [](const RandrDisplay& d) { return d.primary; });
    if (main == found.end()) main = found.begin();
    std::rotate(found.begin(), main, main + 1);
    found.front().primary = true;
    for (std::size_t i = 1; i < found.size(); ++i) found[i].primary = false;
    for (auto& area : areas) area.primary = false;
    layout.origin_ = {double(found.front().rect.x), double(found.front().rect.y)};
    found.insert(found.end(), std::make_move_iterator(areas.begin()), std::make_move_iterator(areas.end()));
    layout.displays_ = std::move(found);
    return layout;
}

const RandrDisplay* RandrLayout::find(DisplayID id) const {
    if (id == 0) return nullptr;
    for (const auto& d : displays_)
        if (d.id == id) return &d;
    return nullptr;
}

Rect RandrLayout::globalFrame(const RandrDisplay& display) const {
    Point origin = toGlobal({double(display.rect.x), double(display.rect.y)});
    return {origin, {double(display.rect.width), double(display.rect.height)}};
}

DisplayID RandrLayout::mirrorOf(DisplayID id) const {
    const RandrDisplay* display = find(id);
    if (!display || display->kind != RandrDisplay::Kind::output) return 0;
    // The set's master: the main display when it is in the set, else its lowest id.
    const RandrDisplay* master = nullptr;
    for (const auto& other : displays_) {
        if (other.kind != RandrDisplay::Kind::output || !(other.rect == display->rect)) continue;
        if (!master || (other.primary && !master->primary) ||
            (other.primary == master->primary && other.id < master->id))
            master = &other;
    }
    return master && master->id != id ? master->id : 0;
}

bool RandrLayout::inMirrorSet(DisplayID id) const {
    const RandrDisplay* display = find(id);
    if (!display || display->kind != RandrDisplay::Kind::output) return false;
    return std::count_if(displays_.begin(), displays_.end(), [&](const RandrDisplay& other) {
               return other.kind == RandrDisplay::Kind::output && other.rect == display->rect;
           }) > 1;
}

const xcb_randr_mode_info_t* RandrLayout::modeInfo(xcb_randr_mode_t mode) const {
    for (const auto& info : modeInfos_)
        if (info.id == mode) return &info;
    return nullptr;
}

} // namespace platform
