#pragma once

#include "Platform/Desktop/Overlays.h"
#include "Platform/Desktop/Workspace.h"

#include <functional>
#include <optional>

namespace platform {

// Draws an overlay window's background and content into an image of its frame's size (one pixel
// a point), for overlay backends that put pictures on the screen themselves. The application
// installs one from its user-interface toolkit; without one a backend shows the background only.
using OverlayRenderer = std::function<std::optional<IconImage>(const OverlayWindow&)>;

void installOverlayRenderer(OverlayRenderer renderer);
OverlayRenderer overlayRenderer();

} // namespace platform
