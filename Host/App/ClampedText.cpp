/*
 * Breaks a text into at most a set number of lines and paints them. lines() does the breaking for
 * a given width, and both heightForWidth() and paintEvent() call it, so the height reported and
 * the lines drawn agree as long as font and width do. Nothing is cached: each call lays the text
 * out again.
 */
#include "Host/App/ClampedText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace host {

ClampedText::ClampedText(QString text, int maxLines, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), maxLines_(std::max(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text_);
}

QStringList ClampedText::lines(int width) const {
    const QFontMetrics metrics(font());
    // A zero or negative width is treated as 1, so the layout has a usable width.
    width = std::max(width, 1);
    QStringList shown;
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line has no text range until it gets a width, so this comes before textStart() and
        // textLength() are read.
        line.setLineWidth(width);
        if (shown.size() + 1 == maxLines_) {
            // The last line allowed takes the rest of the text, cut to fit.
            const QString rest = text_.mid(line.textStart());
            // With a limit of 2, the second line arrives here holding everything after the first.
            // simplified() turns line breaks into spaces, so the remainder fits on one row.
            shown << metrics.elidedText(rest.simplified(), Qt::ElideRight, width);
            break;
        }
        shown << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return shown;
}

int ClampedText::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    const auto count = std::max<qsizetype>(1, lines(width).size());
    return static_cast<int>(count) * metrics.lineSpacing();
}

QSize ClampedText::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(text_);
    return {width, metrics.lineSpacing()};
}

QSize ClampedText::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("W…")), metrics.lineSpacing()};
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics metrics(font());
    int y = 0;
    for (const QString& line : lines(width())) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

} // namespace host
