/*
 * Draws a pill-shaped switch and turns a click into a callback with the opposite of the shown
 * value. The base class handles mouse, keyboard and the checked flag, but its toggling on a click
 * is disabled, so the owner has to call setChecked to move the knob.
 */
#include "Host/App/ToggleSwitch.h"

#include <QPainter>

namespace host {

ToggleSwitch::ToggleSwitch(bool on, std::function<void(bool)> onFlip, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The negation relies on nextCheckState doing nothing: Qt calls that before this signal, and a
    // toggle there would make the old value be reported.
    connect(this, &QAbstractButton::clicked, this, [this, onFlip = std::move(onFlip)] { onFlip(!isChecked()); });
}

// The shown value comes only from the owner.
void ToggleSwitch::nextCheckState() {}

QSize ToggleSwitch::sizeHint() const { return {32, 18}; }

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.4);
    }
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? palette().color(QPalette::Highlight) : QColor(255, 255, 255, 46));
    painter.drawRoundedRect(track, radius, radius);
    // Leaves 1.5 pixels around the knob. At 32 by 18 the track is 17 high, so the knob is 14 wide
    // and its left edge moves from 2 to 16.
    const double knob = track.height() - 3;
    const double x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setBrush(isDown() ? QColor(220, 220, 220) : QColor(255, 255, 255));
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight).lighter(140), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track, radius, radius);
    }
}

} // namespace host
