#pragma once

#include "Platform/Desktop/Displays.h"
#include "Platform/Desktop/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// sRGB colour with opacity.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    static Color rgb(int r, int g, int b, double alpha = 1) { return {r / 255.0, g / 255.0, b / 255.0, alpha}; }
    friend bool operator==(const Color&, const Color&) = default;
};

enum class FontWeight { regular, semibold, bold };

struct EdgeInsets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;
    static EdgeInsets all(double v) { return {v, v, v, v}; }
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};
enum class Alignment { centre, topTrailing, bottom };

// A piece of an overlay's content, laid out like the declarative user-interface framework's views.
struct OverlayNode {
    enum class Kind { vstack, hstack, text, appIcon, circle, symbol };

    Kind kind = Kind::vstack;
    std::vector<OverlayNode> children;
    std::string text;       // text; symbol name for a symbol
    double fontSize = 0;
    FontWeight weight = FontWeight::regular;
    Color color = Color::rgb(255, 255, 255);
    double size = 0;        // side of an icon or circle
    double spacing = 0;
    // Inside the background, then outside it.
    EdgeInsets padding;
    std::optional<Color> capsuleBackground;
    EdgeInsets outerPadding;
    std::optional<double> maxWidth;
    bool centredLines = false;
    // Skipped by accessibility: a screen reader reads the text beside it instead.
    bool accessibilityHidden = false;
};

// A borderless window over a whole screen, described rather than drawn: the overlays interface
// renders it. Levels and collection behaviour are the window server's numbers.
struct OverlayWindow {
    Rect frame;
    std::optional<DisplayID> screen;
    std::int32_t level = 0;
    Color background = Color::rgb(0, 0, 0);
    bool opaque = true;
    bool hasShadow = false;
    bool ignoresMouseEvents = false;
    std::uint32_t collectionBehavior = 0;
    // Content placed at alignments over the background.
    struct Placed {
        Alignment alignment = Alignment::centre;
        OverlayNode node;
    };
    std::vector<Placed> content;
};

using OverlayID = std::uint64_t;

class Overlays {
public:
    virtual ~Overlays() = default;
    // The level of the display-shielding window (above everything else).
    virtual std::int32_t shieldingWindowLevel() = 0;
    // Shows the window in front, whichever application is active.
    virtual OverlayID show(const OverlayWindow& window) = 0;
    virtual void orderOut(OverlayID overlay) = 0;
    // The display whose screen the overlay is on now, if any.
    virtual std::optional<DisplayID> screenOf(OverlayID overlay) = 0;
};

} // namespace platform
