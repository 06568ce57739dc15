/*
 * Paints a rounded rectangle or pill over the widget's whole area, then strokes the optional
 * border inside it; Qt paints the child widgets afterwards, on top.
 */
#include "Host/App/RoundedBox.h"

#include "Host/App/HostTheme.h"
#include "Host/App/ViewKit.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace host {

RoundedBox::RoundedBox(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {}

RoundedBox::Look RoundedBox::card() {
    return {view::qColor(HostTheme::card()), 12, false, QColor(255, 255, 255, 20)};
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    // The radius is capped at half the height: a box 20 pixels high with radius 12 is drawn with
    // 10.
    const double radius = look_.capsule ? box.height() / 2 : std::min(look_.radius, box.height() / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look_.fill);
    painter.drawRoundedRect(box, radius, radius);
    if (look_.border) {
        // Half a pixel in, so the whole line lies inside the shape.
        const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
        // Shrinking the radius by the same half pixel keeps both curves concentric.
        const double innerRadius = std::max(0.0, radius - 0.5);
        painter.setPen(QPen(*look_.border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, innerRadius, innerRadius);
    }
}

} // namespace host
