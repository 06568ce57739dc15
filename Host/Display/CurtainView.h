#pragma once

#include "Host/Display/CurtainText.h"
#include "Platform/Desktop/Overlays.h"

#include <vector>

namespace host {

// The content of one Move Here curtain, described for the overlays interface to render over a
// black, screen-filling window: the icon, title and body in the centre, the encryption badge
// top right and the way out at the bottom.
struct CurtainView {
    CurtainText text;

    std::vector<platform::OverlayWindow::Placed> content() const;
};

} // namespace host
