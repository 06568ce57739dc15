#include "Host/App/OverlayPainter.h"

#include "Host/App/SymbolView.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace host {

using namespace platform;

namespace {

constexpr int maxSide = 16384;

QColor qColor(const Color& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }

QFont fontOf(const OverlayNode& node) {
    QFont font;
    font.setPixelSize(std::max(1, int(std::lround(node.fontSize))));
    font.setWeight(node.weight == FontWeight::bold       ? QFont::Bold
                   : node.weight == FontWeight::semibold ? QFont::DemiBold
                                                         : QFont::Normal);
    return font;
}

int textFlags(const OverlayNode& node) {
    return (node.centredLines ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop | Qt::TextWordWrap;
}

QRectF textBox(const OverlayNode& node) {
    const QFontMetricsF metrics(fontOf(node));
    const double width = node.maxWidth.value_or(1e6);
    return metrics.boundingRect(QRectF(0, 0, width, 1e6), textFlags(node), QString::fromStdString(node.text));
}

// The node's own content, inside its padding and background.
QSizeF contentSize(const OverlayNode& node) {
    using Kind = OverlayNode::Kind;
    switch (node.kind) {
    case Kind::text: return textBox(node).size();
    case Kind::appIcon:
    case Kind::circle: return {node.size, node.size};
    case Kind::symbol: return {node.fontSize, node.fontSize};
    case Kind::vstack:
    case Kind::hstack: {
        double along = 0, across = 0;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            const QSizeF child = OverlayPainter::measure(node.children[i]);
            along += (i > 0 ? node.spacing : 0) + (node.kind == Kind::vstack ? child.height() : child.width());
            across = std::max(across, node.kind == Kind::vstack ? child.width() : child.height());
        }
        return node.kind == Kind::vstack ? QSizeF(across, along) : QSizeF(along, across);
    }
    }
    return {};
}

QSizeF paddedSize(const OverlayNode& node) {
    const QSizeF content = contentSize(node);
    return {content.width() + node.padding.leading + node.padding.trailing,
            content.height() + node.padding.top + node.padding.bottom};
}

} // namespace

QSizeF OverlayPainter::measure(const OverlayNode& node) {
    const QSizeF padded = paddedSize(node);
    return {padded.width() + node.outerPadding.leading + node.outerPadding.trailing,
            padded.height() + node.outerPadding.top + node.outerPadding.bottom};
}

void OverlayPainter::draw(QPainter& painter, const OverlayNode& node, double x, double y) {
    using Kind = OverlayNode::Kind;
    const QSizeF padded = paddedSize(node);
    const QRectF background(x + node.outerPadding.leading, y + node.outerPadding.top, padded.width(), padded.height());
    if (node.capsuleBackground) {
        const double radius = std::min(background.width(), background.height()) / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(qColor(*node.capsuleBackground));
        painter.drawRoundedRect(background, radius, radius);
    }
    const QRectF box = background.adjusted(node.padding.leading, node.padding.top, -node.padding.trailing,
                                           -node.padding.bottom);
    switch (node.kind) {
    case Kind::text:
        painter.setFont(fontOf(node));
        painter.setPen(qColor(node.color));
        painter.drawText(box, textFlags(node), QString::fromStdString(node.text));
        break;
    case Kind::circle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(qColor(node.color));
        painter.drawEllipse(box);
        break;
    case Kind::appIcon: {
        const QIcon icon = QGuiApplication::windowIcon();
        if (!icon.isNull()) {
            painter.drawPixmap(box.toRect(), icon.pixmap(box.size().toSize()));
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(qColor(node.color));
            painter.drawRoundedRect(box, box.width() * 0.22, box.height() * 0.22);
        }
        break;
    }
    case Kind::symbol: SymbolView::paint(painter, box, QString::fromStdString(node.text), qColor(node.color)); break;
    case Kind::vstack:
    case Kind::hstack: {
        // Children are centred across the stack's direction.
        double along = node.kind == Kind::vstack ? box.top() : box.left();
        for (auto& child : node.children) {
            const QSizeF size = measure(child);
            if (node.kind == Kind::vstack) {
                draw(painter, child, box.left() + (box.width() - size.width()) / 2, along);
                along += size.height() + node.spacing;
            } else {
                draw(painter, child, along, box.top() + (box.height() - size.height()) / 2);
                along += size.width() + node.spacing;
            }
        }
        break;
    }
    }
}

std::optional<IconImage> OverlayPainter::render(const OverlayWindow& window) {
    const int width = int(std::lround(window.frame.width())), height = int(std::lround(window.frame.height()));
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) return std::nullopt;
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(qColor(window.background));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (auto& placed : window.content) {
            const QSizeF size = measure(placed.node);
            double x = (width - size.width()) / 2, y = (height - size.height()) / 2;
            if (placed.alignment == Alignment::topTrailing) {
                x = width - size.width();
                y = 0;
            } else if (placed.alignment == Alignment::bottom) {
                y = height - size.height();
            }
            draw(painter, placed.node, x, y);
        }
    }
    IconImage out;
    out.width = width;
    out.height = height;
    out.rgba.resize(std::size_t(width) * height * 4);
    for (int row = 0; row < height; ++row)
        std::memcpy(out.rgba.data() + std::size_t(row) * width * 4, image.constScanLine(row), std::size_t(width) * 4);
    return out;
}

} // namespace host
