#include "Host/App/AppIcon.h"

#include "Host/App/SymbolView.h"

#include <QPainter>

#include <cmath>

// Resources of a static library are registered by hand, once, before the first use (outside
// any namespace, as the registration's name is global).
static void registerIcons() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(OvalisHostIcons);
        return true;
    }();
    (void)registered;
}

namespace host {

QIcon AppIcon::icon() {
    registerIcons();
    QIcon icon;
    for (const int side : sizes) icon.addFile(QStringLiteral(":/icons/%1.png").arg(side), QSize(side, side));
    return icon;
}

QImage AppIcon::image(int side) {
    registerIcons();
    int best = sizes[std::size(sizes) - 1];
    for (const int candidate : sizes) {
        if (candidate >= side) {
            best = candidate;
            break;
        }
    }
    const QImage source(QStringLiteral(":/icons/%1.png").arg(best));
    if (source.isNull() || best == side) return source;
    return source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage AppIcon::trayImage(const QString& symbol, int side) {
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // The glyph a little inside the square, leaving room for its outline.
    const int inset = std::max(1, int(std::lround(side / 11.0)));
    const int glyph = side - 2 * inset;
    const QImage dark = SymbolView::image(symbol, glyph, QColor(20, 20, 22, 235));
    const QImage light = SymbolView::image(symbol, glyph, QColor(250, 250, 252));
    QPainter painter(&out);
    const int reach = std::max(1, side / 16);
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (dx != 0 || dy != 0) painter.drawImage(inset + dx, inset + dy, dark);
    painter.drawImage(inset, inset, light);
    return out;
}

QIcon AppIcon::trayIcon(const QString& symbol) {
    QIcon icon;
    for (const int side : traySizes) icon.addPixmap(QPixmap::fromImage(trayImage(symbol, side)));
    return icon;
}

} // namespace host
