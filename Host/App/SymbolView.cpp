#include "Host/App/SymbolView.h"

#include <QPainter>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>

namespace host {

namespace {

// Each shape draws into a unit square scaled to the symbol's box; strokes are in unit terms.
using Shape = std::function<void(QPainter&, const QColor&)>;

// Widths scale with the symbol: 0.08 in a 16-pixel square gives a line of 1.28 pixels. The round
// caps also make a single point visible as a dot.
QPen stroke(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void phone(QPainter& p, const QColor& c, const QRectF& body, bool homeButton) {
    p.setPen(stroke(c, 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, 0.12, 0.12);
    if (homeButton) {
        p.setPen(stroke(c, 0.07));
        // The flag adds a short bar near the top edge; for a body centred on 0.5 it runs from x
        // 0.42 to 0.58.
        p.drawLine(QPointF(body.center().x() - 0.08, body.top() + 0.1), QPointF(body.center().x() + 0.08, body.top() + 0.1));
    }
}

void waves(QPainter& p, const QColor& c) {
    p.setPen(stroke(c, 0.07));
    for (double r : {0.14, 0.26}) {
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 135 and spanning 90 gives an arc that bulges to the left; starting at -45
        // gives its mirror image on the right.
        p.drawArc(QRectF(0.22 - r, 0.5 - r, 2 * r, 2 * r), 135 * 16, 90 * 16);
        p.drawArc(QRectF(0.78 - r, 0.5 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
}

void polyline(QPainter& p, const QColor& c, double width, std::initializer_list<QPointF> points) {
    p.setPen(stroke(c, width));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(std::data(points), static_cast<int>(points.size()));
}

const std::map<QString, Shape>& shapes() {
    static const std::map<QString, Shape> table = {
        {"iphone", [](QPainter& p, const QColor& c) { phone(p, c, QRectF(0.28, 0.06, 0.44, 0.88), true); }},
        {"iphone.gen3", [](QPainter& p, const QColor& c) { phone(p, c, QRectF(0.28, 0.06, 0.44, 0.88), true); }},
        {"iphone.gen3.radiowaves.left.and.right",
         [](QPainter& p, const QColor& c) {
             phone(p, c, QRectF(0.37, 0.18, 0.26, 0.64), true);
             waves(p, c);
         }},
        {"ipad", [](QPainter& p, const QColor& c) { phone(p, c, QRectF(0.14, 0.08, 0.72, 0.84), false); }},
        {"display",
         [](QPainter& p, const QColor& c) {
             p.setPen(stroke(c, 0.08));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(0.08, 0.16, 0.84, 0.56), 0.06, 0.06);
             p.drawLine(QPointF(0.5, 0.72), QPointF(0.5, 0.84));
             p.drawLine(QPointF(0.32, 0.86), QPointF(0.68, 0.86));
         }},
        {"cursorarrow",
         [](QPainter& p, const QColor& c) {
             QPolygonF arrow({{0.3, 0.1}, {0.3, 0.8}, {0.46, 0.64}, {0.58, 0.9}, {0.68, 0.85}, {0.56, 0.6}, {0.78, 0.6}});
             p.setPen(stroke(c, 0.06));
             p.setBrush(c);
             p.drawPolygon(arrow);
         }},
        {"circle",
         [](QPainter& p, const QColor& c) {
             p.setPen(stroke(c, 0.08));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QRectF(0.1, 0.1, 0.8, 0.8));
         }},
        {"checkmark.circle.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QRectF(0.06, 0.06, 0.88, 0.88));
             // The tick is cut out of the disc.
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             polyline(p, Qt::black, 0.09, {{0.3, 0.52}, {0.44, 0.66}, {0.7, 0.36}});
             p.setCompositionMode(QPainter::CompositionMode_SourceOver);
         }},
        {"lock",
         [](QPainter& p, const QColor& c) {
             p.setPen(stroke(c, 0.09));
             p.setBrush(Qt::NoBrush);
             p.drawArc(QRectF(0.3, 0.1, 0.4, 0.44), 0, 180 * 16);
             p.drawLine(QPointF(0.3, 0.32), QPointF(0.3, 0.46));
             p.drawLine(QPointF(0.7, 0.32), QPointF(0.7, 0.46));
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawRoundedRect(QRectF(0.2, 0.44, 0.6, 0.46), 0.08, 0.08);
         }},
        {"exclamationmark.triangle",
         [](QPainter& p, const QColor& c) {
             QPolygonF triangle({{0.5, 0.1}, {0.94, 0.88}, {0.06, 0.88}});
             p.setPen(stroke(c, 0.08));
             p.setBrush(Qt::NoBrush);
             p.drawPolygon(triangle);
             p.drawLine(QPointF(0.5, 0.38), QPointF(0.5, 0.62));
             p.drawPoint(QPointF(0.5, 0.76));
         }},
        {"qrcode",
         [](QPainter& p, const QColor& c) {
             p.setPen(stroke(c, 0.07));
             p.setBrush(Qt::NoBrush);
             for (QPointF corner : {QPointF(0.1, 0.1), QPointF(0.6, 0.1), QPointF(0.1, 0.6)}) {
                 p.drawRect(QRectF(corner, QSizeF(0.3, 0.3)));
             }
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             for (QPointF dot : {QPointF(0.6, 0.6), QPointF(0.78, 0.6), QPointF(0.69, 0.72), QPointF(0.6, 0.82),
                                 QPointF(0.8, 0.82)}) {
                 p.drawRect(QRectF(dot, QSizeF(0.1, 0.1)));
             }
         }},
        {"chevron.backward",
         [](QPainter& p, const QColor& c) { polyline(p, c, 0.14, {{0.62, 0.16}, {0.3, 0.5}, {0.62, 0.84}}); }},
    };
    return table;
}

} // namespace

SymbolView::SymbolView(QString name, double size, QColor colour, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), colour_(colour) {
    // Fixed in both directions, so a layout neither stretches nor squeezes the symbol away from
    // its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

bool SymbolView::isKnown(const QString& name) { return shapes().count(name) != 0; }

void SymbolView::paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& colour) {
    auto shape = shapes().find(name);
    if (shape == shapes().end()) {
        return;
    }
    // The shorter side decides: in a box 40 by 20 the symbol is 20 wide and starts 10 from the
    // left edge.
    const double side = std::min(box.width(), box.height());
    // The shapes change pen, brush and scale; saving here and restoring below returns the caller's
    // painter as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side, side);
    shape->second(painter, colour);
    painter.restore();
}

QImage SymbolView::image(const QString& name, int side, const QColor& colour, qreal devicePixelRatio) {
    // Rounded up so that a fractional ratio does not cut off the last part of a pixel: side 15 at
    // ratio 1.5 is 22.5 and gives 23.
    const int pixels = static_cast<int>(std::ceil(side * devicePixelRatio));
    QImage picture(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and the shapes do not cover the whole square.
    picture.fill(Qt::transparent);
    // Set before the painter starts, so the drawing below is in logical units and fills the
    // picture at a higher ratio too.
    picture.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&picture);
    paint(painter, QRectF(0, 0, side, side), name, colour);
    return picture;
}

QSize SymbolView::sizeHint() const {
    // Slightly larger than the font size: 16 gives 18.4, rounded to 18.
    const int side = static_cast<int>(std::lround(size_ * 1.15));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    // Drawn on its own layer so that a cut-out (the tick of a filled check) shows what is behind.
    QImage layer = image(name_, std::min(width(), height()), colour_, devicePixelRatioF());
    QPainter painter(this);
    const int side = std::min(width(), height());
    // The target is in logical pixels: at ratio 2 a side of 18 is filled from a layer of 36.
    // Dividing by 2.0 keeps the half pixel when the spare space is odd.
    painter.drawImage(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), layer);
}

} // namespace host
