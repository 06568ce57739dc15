#pragma once

#include "Platform/Desktop/Overlays.h"

class QWidget;

namespace host {

// The application's own icon, stretched into a square of `size` points and hidden from
// accessibility (a screen reader reads the text beside it). Sizes in use: 36 in the panel's
// header, 64 in the setup window's, 72 on the Move Here curtains.
struct HostIcon {
    double size = 0;

    platform::OverlayNode node() const {
        platform::OverlayNode icon;
        icon.kind = platform::OverlayNode::Kind::appIcon;
        icon.size = size;
        icon.accessibilityHidden = true;
        return icon;
    }

    // The icon as a widget of the panel and the setup window: the running application's window
    // icon, stretched into the square.
    QWidget* widget(QWidget* parent = nullptr) const;
};

} // namespace host
