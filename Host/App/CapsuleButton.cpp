/*
 * Sizes and paints a button from a look that is fixed at construction. The constructor folds the
 * look's font size and weight into the widget's own font, so measuring and painting share the same
 * metrics. contentSize() adds up symbol, gap and text for both sizeHint(), which pads the result,
 * and paintEvent(), which centres it. The hover handlers flip one flag and ask for a repaint.
 */
#include "Host/App/CapsuleButton.h"

#include "Host/App/SymbolView.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace host {

namespace {

constexpr int symbolGap = 6;

} // namespace

CapsuleButton::CapsuleButton(const QString& text, Look look, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)) {
    setText(text);
    QFont face = font();
    face.setPixelSize(static_cast<int>(std::lround(look_.fontSize)));
    face.setWeight(static_cast<QFont::Weight>(look_.weight));
    setFont(face);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

QSize CapsuleButton::contentSize() const {
    const QFontMetrics metrics(font());
    int width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    int height = metrics.height();
    if (!look_.symbol.isEmpty()) {
        // The symbol's side is 1.15 times the font size, rounded: 13 gives 14.95, so 15.
        // paintEvent() repeats this formula, and the two must change together or the content
        // drifts off centre.
        const int side = static_cast<int>(std::lround(look_.fontSize * 1.15));
        width += side + (text().isEmpty() ? 0 : symbolGap);
        height = std::max(height, side);
    }
    return {width, height};
}

QSize CapsuleButton::sizeHint() const {
    const QSize content = contentSize();
    // The larger height wins: content 16 high gives 20 with no minimum, but 28 with a minimum of
    // 28.
    return {content.width() + 2 * look_.horizontalPadding, std::max(content.height() + 4, look_.minimumHeight)};
}

QSize CapsuleButton::minimumSizeHint() const { return sizeHint(); }

void CapsuleButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CapsuleButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CapsuleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A plain button shows its press by dimming and its disabled state by fading.
    painter.setOpacity(!isEnabled() ? 0.4 : isDown() ? 0.6 : hovered_ ? 0.85 : 1.0);
    const QRectF box = QRectF(rect());
    const double radius = box.height() / 2;
    if (look_.fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*look_.fill);
        painter.drawRoundedRect(box, radius, radius);
    }
    if (look_.rim && look_.rim->alpha() > 0) {
        painter.setPen(QPen(*look_.rim, 1));
        painter.setBrush(Qt::NoBrush);
        // A pen 1 wide straddles its path, so the path moves in by half to keep the whole stroke
        // inside the widget.
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    const QSize content = contentSize();
    double x = (box.width() - content.width()) / 2;
    if (!look_.symbol.isEmpty()) {
        const double side = std::lround(look_.fontSize * 1.15);
        SymbolView::paint(painter, QRectF(x, (box.height() - side) / 2, side, side), look_.symbol, look_.ink);
        x += side + (text().isEmpty() ? 0 : symbolGap);
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(look_.ink);
        painter.drawText(QRectF(x, 0, box.width() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    if (hasFocus()) {
        // Back to full opacity, so that the focus ring does not dim with the rest of the button.
        painter.setOpacity(1);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}

} // namespace host
