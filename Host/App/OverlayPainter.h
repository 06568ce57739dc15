#pragma once

#include "Platform/Desktop/OverlayRenderer.h"

class QPainter;
class QSizeF;

namespace host {

// Draws described overlays (the Move Here curtains) with Qt, for overlay backends that put the
// picture on the screen themselves: the background, then each piece of content at its alignment,
// laid out as stacks of texts, icons, circles and symbols. Needs the Qt application for fonts.
class OverlayPainter {
public:
    static std::optional<platform::IconImage> render(const platform::OverlayWindow& window);

    // The space a node takes, its outer padding included.
    static QSizeF measure(const platform::OverlayNode& node);
    // Draws the node with its top-left corner (outer padding included) at x, y.
    static void draw(QPainter& painter, const platform::OverlayNode& node, double x, double y);
};

} // namespace host
