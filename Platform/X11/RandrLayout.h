#pragma once

#include "Platform/Desktop/Displays.h"
#include "Platform/Desktop/Geometry.h"

#include <xcb/randr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class XConnection;

// A rectangle of the X root window, whose coordinates are never negative.
struct RootRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const RootRect&, const RootRect&) = default;
};

// One display of the X screen as the host sees it.
struct RandrDisplay {
    enum class Kind {
        // An output driven by a CRTC; its id is the output's XID.
        output,
        // A RandR monitor a client set over outputs (a wide screen split in two, two outputs
        // joined): it takes the place of its outputs' CRTCs, which the server then lists no
        // monitor of its own for. Its id is the monitor's name atom.
        monitorOnOutputs,
        // A RandR monitor without outputs (an area of the framebuffer nothing scans out, such as
        // the host's own virtual display); its id is the monitor's name atom.
        monitor,
        // The whole root window, where RandR lists no active CRTC (Xvfb once its one CRTC is off);
        // its id is the root window's XID.
        root,
    };

    DisplayID id = 0;
    Kind kind = Kind::output;
    std::string name;
    RootRect rect;
    // The main display: the primary output or the monitor on it (else the first of those, else
    // the root).
    bool primary = false;
    // For a monitor on outputs: its first active output, whose CRTC moves with the monitor.
    xcb_randr_output_t output = XCB_NONE;
    xcb_randr_crtc_t crtc = XCB_NONE;
    xcb_randr_mode_t mode = XCB_NONE;
    std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
    std::vector<xcb_randr_output_t> crtcOutputs;
    // For a monitor on outputs: where that CRTC is, and the outputs the monitor names.
    RootRect crtcRect;
    std::vector<xcb_randr_output_t> monitorOutputs;
    std::uint32_t millimetreWidth = 0;
    std::uint32_t millimetreHeight = 0;
    // Manufacturer and product code from the EDID; 0 without one (Xvfb, dummy).
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::vector<DisplayMode> modes;
    std::optional<DisplayMode> current;
};

// A snapshot of the X screen's RandR 1.5 state: monitors, outputs, CRTCs and modes, turned into
// the displays the host works with.
//
// Global coordinates (what DisplayServices and capture content report) are root coordinates
// moved so that the main display's top-left corner is (0, 0); displays left of or above it have
// negative origins, which the root cannot. toGlobal() and toRoot() are the only conversion.
// Pixels are points: X has no per-output scale.
class RandrLayout {
public:
    // Nothing when the server does not answer (or lacks RandR 1.2). The connection must have
    // asked for RandR 1.5 (x11randr::prepare). The EDIDs (vendor and model) are read only when
    // asked for: they cost a request per output.
    static std::optional<RandrLayout> read(XConnection& connection, bool withEdid = false);

    // Main display first, then the outputs in the server's order (a monitor on outputs in the
    // place of the first it takes), then output-less monitors.
    const std::vector<RandrDisplay>& displays() const { return displays_; }
    const RandrDisplay* find(DisplayID id) const;
    const RandrDisplay* main() const { return displays_.empty() ? nullptr : &displays_.front(); }

    Rect globalFrame(const RandrDisplay& display) const;
    Point toGlobal(Point root) const { return {root.x - origin_.x, root.y - origin_.y}; }
    Point toRoot(Point global) const { return {global.x + origin_.x, global.y + origin_.y}; }

    // The display this one mirrors: 0 for the first (main, else lowest id) display of a set of
    // displays sharing their rectangle, and for displays that share it with none.
    DisplayID mirrorOf(DisplayID id) const;
    bool inMirrorSet(DisplayID id) const;

    std::uint32_t screenWidth() const { return screenWidth_; }
    std::uint32_t screenHeight() const { return screenHeight_; }
    std::uint32_t screenMillimetreWidth() const { return screenMillimetreWidth_; }
    std::uint32_t screenMillimetreHeight() const { return screenMillimetreHeight_; }
    xcb_timestamp_t timestamp() const { return timestamp_; }
    xcb_timestamp_t configTimestamp() const { return configTimestamp_; }
    // A mode of the screen's resources by its XID.
    const xcb_randr_mode_info_t* modeInfo(xcb_randr_mode_t mode) const;

private:
    std::vector<RandrDisplay> displays_;
    std::vector<xcb_randr_mode_info_t> modeInfos_;
    Point origin_;
    std::uint32_t screenWidth_ = 0;
    std::uint32_t screenHeight_ = 0;
    std::uint32_t screenMillimetreWidth_ = 0;
    std::uint32_t screenMillimetreHeight_ = 0;
    xcb_timestamp_t timestamp_ = XCB_CURRENT_TIME;
    xcb_timestamp_t configTimestamp_ = XCB_CURRENT_TIME;
};

namespace x11randr {
// Says RandR 1.5 to the server on this connection, as it needs before any 1.2+ request; false
// when the server has no RandR 1.2.
bool prepare(XConnection& connection);
// The refresh rate of a mode in Hz; 0 when the mode has no timings (Xvfb).
double refreshRate(const xcb_randr_mode_info_t& mode);
} // namespace x11randr

} // namespace platform
