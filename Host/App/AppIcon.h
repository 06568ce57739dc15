#pragma once

// The application's icon (drawn in Resources/icons/app.ovalis.OvalisHost.svg, with PNG renderings
// at the usual sizes built in), and the tray's status icons: the status symbol as a light glyph
// with a dark outline, so that it reads on light and dark trays alike.

#include <QIcon>
#include <QImage>
#include <QString>

namespace host {

class AppIcon {
public:
    AppIcon() = delete;

    static constexpr int sizes[] = {16, 22, 24, 32, 36, 48, 64, 72, 128, 256, 512};

    static QIcon icon();
    // One rendering, the nearest size scaled smoothly; null when the image is missing.
    static QImage image(int side);

    static constexpr int traySizes[] = {16, 22, 24, 32, 48, 64};
    static QIcon trayIcon(const QString& symbol);
    static QImage trayImage(const QString& symbol, int side);
};

} // namespace host
